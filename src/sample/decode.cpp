// --decode: a delta stream, every byte once from one start, as the WAV file a DMC plays.
#include <new>

#include "dmc/dmc.h"
#include "nes/nes.h"
#include "sample/sample.h"

namespace tonerom {

// Turns a delta stream into a 16-bit WAV file and reports the outcome as an exit status.
// run_decode parses the words, claims the output name against the input's, then calls
// decode_stream, which reads the whole input through channel 1 and writes through channel 2. A
// refusal travels back as text, empty meaning success, while a failed operation arrives as an
// exception; both end as one error line.
std::string decode_stream(file_channels& files, const decode_options& options) {
    // A pipe or standard input as a recording is: --dmc's samples may come that way too.
    if (const std::string refusal = open_recording(files, 1, options.input); !refusal.empty())
        return refusal;
    const std::int64_t length = files.length(1);
    if (length == 0) {
        files.close(1);
        return "empty file";
    }
    const double rate_hz = dmc_rate_hz(nearest_dmc_rate(options.rate_hz));
    // Each byte holds 8 one-bit steps, so 1000 bytes last 8000 sample periods. Checked before the
    // buffer is allocated and the stream is read.
    if (!wav16_fits(8 * length, rate_hz)) {
        files.close(1);
        return "too long for a WAV file: " + fixed(8 * static_cast<double>(length) / rate_hz, 0) +
               " s at " + fixed(rate_hz, 1) + " Hz, and a 16-bit WAV file at " +
               std::to_string(preview_rate) + " Hz holds at most " +
               fixed(static_cast<double>(wav16_most_frames) / preview_rate, 0) + " s";
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    files.read(1, 1, bytes);
    files.close(1);
    const std::vector<std::uint8_t> levels = one_start_levels(bytes, options.start_level);
    // Opened only after the last refusal, so a refused input leaves no output begun.
    files.open_output(2, options.output);
    write_levels_wav(files, 2, levels, rate_hz, nullptr);
    files.close(2);
    return "";
}

int run_decode(platform& os, std::span<const std::string> words) {
    const decode_command command = parse_decode_command(words);
    const decode_options& o = command.options;
    // Declared outside the try, like `command`, because the handlers below need both: the channels
    // to discard and the input's name for the message.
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
        // The input goes in first, so that claim can refuse an output that would replace it.
        names.add_input(o.input);
        if (const std::string refusal = names.claim(o.output); !refusal.empty()) {
            error_line(os, input_name(o.input) + ": " + refusal);
            return status_failed;
        }
        if (const std::string refusal = decode_stream(files, o); !refusal.empty()) {
            error_line(os, input_name(o.input) + ": " + refusal);
            return status_failed;
        }
        return status_done;
    } catch (const unhandled_error& error) {
        files.discard_all();
        error_line(os, failure_text(error));
        return status_failed;
    } catch (const std::bad_alloc&) {
        files.discard_all();
        error_line(os, input_name(o.input) + ": Out of memory");
        return status_failed;
    }
}

}  // namespace tonerom
