// --decode: a delta stream, every byte once from one start, as the WAV file a DMC plays.
#include <new>

#include "dmc/dmc.h"
#include "hifi/hifi.h"
#include "nes/nes.h"
#include "sample/sample.h"

namespace tonerom {

// Reads the whole input and closes it before the output is opened. Both the bytes and their levels
// are held in memory, eight levels a byte: 1,000 bytes become 8,000 levels, which is why
// run_decode handles bad_alloc.
void decode_stream(file_channels& files, const decode_options& options) {
    files.open_input(1, options.input);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(files.length(1)));
    if (!bytes.empty()) files.read(1, 1, bytes);  // an empty stream is an empty WAV
    files.close(1);
    const std::vector<std::uint8_t> levels = one_start_levels(bytes, options.start_level);
    files.open_output(2, options.output);
    // The requested rate is first moved to the nearest one the DMC has, so the WAV plays at that
    // pitch rather than at exactly options.rate_hz.
    write_levels_wav(files, 2, levels, dmc_rate_hz(nearest_dmc_rate(options.rate_hz)), nullptr);
    files.close(2);
}

int run_decode(platform& os, std::span<const std::string> words) {
    const decode_command command = parse_decode_command(words);
    const decode_options& o = command.options;
    // Outside the try block, so the handlers can discard channels that decode_stream left open.
    file_channels files(os);
    try {
        switch (command.what) {
            case decode_command::action::usage_error:
                return usage_report(os, command.error);
            case decode_command::action::help:
                write_to_console(os, sample_help_text());
                return sample_done;
            case decode_command::action::version:
                write_to_console(os, hifi_version_text());
                return sample_done;
            case decode_command::action::convert:
                break;
        }
        // Must come before decode_stream, which would write over the input. The names are compared
        // as found_name gives them, not as typed.
        if (found_name(os, o.output) == found_name(os, o.input)) {
            os.write_error_console("tonerom: " + o.input + ": the output " + o.output +
                                   " would replace the input; choose another name\n");
            return sample_failed;
        }
        decode_stream(files, o);
        return sample_done;
    } catch (const unhandled_error& error) {
        files.discard_all();
        os.write_error_console("tonerom: " + failure_text(error) + "\n");
        return sample_failed;
    } catch (const std::bad_alloc&) {
        files.discard_all();
        os.write_error_console("tonerom: " + o.input + ": Out of memory\n");
        return sample_failed;
    }
}

}  // namespace tonerom
