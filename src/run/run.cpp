// The classic run: the argument, the names formed from it, and its two passes in their fixed
// order, each a named step over the one run record.
#include "run/run.h"

#include <new>

#include "dmc/dmc.h"
#include "nes/nes.h"
#include "wav/wav.h"

namespace tonerom {

std::string read_argument(std::string_view command_line) {
    const std::size_t start = command_line.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string()
                                           : std::string(command_line.substr(start));
}

// Takes off one suffix at most: "Tada.WaV" gives "Tada", "a.wav.wav" gives "a.wav". Trailing
// blanks count as part of the name, so "tada.wav " ends in "wav " and stays whole.
std::string derive_base_name(const std::string& argument_text) {
    if (argument_text.size() < 4) return argument_text;
    std::string tail = argument_text.substr(argument_text.size() - 4);
    for (char& c : tail)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return tail == ".WAV" ? argument_text.substr(0, argument_text.size() - 4) : argument_text;
}

namespace {

// WAV checks and encoding into the delta stream file; returns early when a fatal message is set.
void first_pass(run_state& run) {
    run.step = 4;
    // The suffix is put back in lower case, whatever case was typed: "tada.WAV" opens "tada.wav".
    run.files.open_input(1, run.base_name + ".wav");
    run.step = 5;
    delete_quietly(run.os, run.base_name + ".snd");
    run.step = 6;
    const std::int64_t wav_length = run.files.length(1);
    run.fatal_message = check_wav_size(wav_length);
    if (!run.fatal_message.empty()) return;
    run.step = 7;
    // Opened only after the size check, so a file refused for its size leaves channel 2 unopened
    // when report_step runs.
    run.files.open_output(2, run.base_name + ".snd");
    run.step = 8;
    const sample_length q = sample_length_bytes(wav_length);
    run.sample_length_high = q.high;
    run.sample_length_low = q.low;
    run.step = 9;
    wav_header header;
    run.files.read(1, 1, header);
    run.fatal_message = check_wav_header(header);
    if (!run.fatal_message.empty()) return;
    const rate_choice rate = select_rate_index(header);
    run.fatal_message = rate.fatal_message;
    if (!run.fatal_message.empty()) return;
    run.dmc_rate_index = rate.dmc_rate_index;
    run.warning_message = rate.warning_message;
    run.step = 10;
    encode_wav_data(run.files, [&](long i, long n) { show_block_progress(run.display, i, n); });
    show_encoding_done(run.display);
}

int run_sequence(run_state& run, std::string_view command_line) {
    run.step = 1;
    run.argument_text = read_argument(command_line);
    if (run.argument_text.empty()) {
        print_usage(run.display);
        return exit_done;
    }
    run.step = 2;
    run.base_name = derive_base_name(run.argument_text);
    run.step = 3;
    clear_and_announce(run.display);
    first_pass(run);
    run.step = 11;
    if (!report_step(run)) return exit_fatal;
    run.step = 12;
    announce_second_pass(run.display);
    image_request request;  // mapper 17, no title: the classic image
    request.base_name = run.base_name;
    request.sample_length_high = run.sample_length_high;
    request.sample_length_low = run.sample_length_low;
    request.dmc_rate_index = run.dmc_rate_index;
    request.builtin_template = run.builtin_player;
    // The stream is read back from the file the first pass wrote, opened once the image is and
    // copied a block at a time.
    const stream_reader written{
        [&] {
            run.files.open_input(4, run.base_name + ".snd");
            return std::vector<std::int64_t>{run.files.length(4)};
        },
        [&](std::size_t, std::int64_t offset, std::span<std::uint8_t> data) {
            // Offsets from the image builder count from 0, channel positions from 1.
            run.files.read(4, offset + 1, data);
        },
        [&] { run.files.close(4); }};
    build_nes_image(run.files, request, written,
                    [&](int stage) { show_build_stage(run.display, stage); });
    run.step = 13;
    finish_display(run.display);
    return exit_done;
}

}  // namespace

int run_tonerom(platform& os, std::string_view command_line,
                std::span<const std::uint8_t> builtin_player) {
    // Declared outside the try block so that both handlers can still reach its screen, its step
    // and its open channels.
    run_state run(os);
    run.builtin_player = builtin_player;
    try {
        return run_sequence(run, command_line);
    } catch (const unhandled_error& error) {
        return unhandled_error_report(run, error);
    } catch (const std::bad_alloc&) {
        return unhandled_error_report(run, unhandled_error{"Out of memory"});
    }
}

}  // namespace tonerom
