// --decode: a delta stream, every byte once from one start, as the WAV file a DMC plays.
#include <new>

#include "dmc/dmc.h"
#include "nes/nes.h"
#include "sample/sample.h"

namespace tonerom {

void decode_stream(file_channels& files, const decode_options& options) {
    files.open_input(1, options.input);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(files.length(1)));
    if (!bytes.empty()) files.read(1, 1, bytes);  // an empty stream is an empty WAV
    files.close(1);
    const std::vector<std::uint8_t> levels = one_start_levels(bytes, options.start_level);
    files.open_output(2, options.output);
    write_levels_wav(files, 2, levels, dmc_rate_hz(nearest_dmc_rate(options.rate_hz)), nullptr);
    files.close(2);
}

int run_decode(platform& os, std::span<const std::string> words) {
    const decode_command command = parse_decode_command(words);
    const decode_options& o = command.options;
    file_channels files(os);
    try {
        switch (command.what) {
            case decode_command::action::usage_error:
                return usage_report(os, command.error);
            case decode_command::action::help:
                write_to_console(os, sample_help_text());
                return status_done;
            case decode_command::action::version:
                write_to_console(os, version_text());
                return status_done;
            case decode_command::action::convert:
                break;
        }
        output_names names(os);
        names.add_input(o.input);
        if (const std::string refusal = names.claim(o.output); !refusal.empty()) {
            error_line(os, o.input + ": " + refusal);
            return status_failed;
        }
        decode_stream(files, o);
        return status_done;
    } catch (const unhandled_error& error) {
        files.discard_all();
        error_line(os, failure_text(error));
        return status_failed;
    } catch (const std::bad_alloc&) {
        files.discard_all();
        error_line(os, o.input + ": Out of memory");
        return status_failed;
    }
}

}  // namespace tonerom
