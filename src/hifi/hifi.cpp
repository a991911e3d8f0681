#include "hifi/hifi.h"

#include <cmath>
#include <new>

#include "dmc/dmc.h"
#include "export/export.h"

namespace tonerom {
namespace {

constexpr int preview_rate = 48000;
constexpr std::size_t preview_block = 1 << 16;  // DMC periods resampled at a time

// A player named on the command line must be there before any output is replaced.
void check_player(hifi_run& run) {
    if (run.options.player.empty()) return;
    run.subject[0] = run.subject[1] = run.options.player;
    run.files.open_input(1, run.options.player);
    run.files.close(1);
}

void read_step(hifi_run& run) {
    check_player(run);
    run.subject[0] = run.subject[1] = run.options.input;
    run.files.open_input(1, run.options.input);
    run.refusal = check_output_names(run);
    if (!run.refusal.empty()) return;
    audio_reader reader(run.files, 1);
    run.refusal = reader.refusal();
    if (!run.refusal.empty()) return;
    run.input = reader.format();
    run.rate_index = nearest_dmc_rate(run.options.rate_hz);
    // The length the file announces is checked before it is decoded, so that a recording too
    // long for any image is refused at once.
    run.refusal =
        choose_board(run, std::llround(std::ceil(static_cast<double>(run.input.frames) *
                                                 dmc_rate_hz(run.rate_index) / run.input.rate)));
    if (!run.refusal.empty()) return;
    // Read, mixed and resampled in one pass, a block at a time: the recording is never held
    // whole at its own rate.
    run.samples = read_resampled(reader, dmc_rate_hz(run.rate_index), progress_bar(run, "reading"));
    run.refusal = reader.refusal();
    run.input.frames = reader.format().frames;
    run.files.close(1);
}

void length_step(hifi_run& run) {
    run.refusal = choose_board(run, static_cast<std::int64_t>(run.samples.size()));
    if (!run.refusal.empty()) return;
    run.q = *q_for_periods(static_cast<std::int64_t>(run.samples.size()));
}

void stream_step(hifi_run& run) {
    run.subject[0] = run.subject[2] = run.options.output_base + ".snd";
    run.files.open_output(2, run.options.output_base + ".snd");
    run.files.write(2, 1, run.stream);
    run.files.close(2);
}

void build_step(hifi_run& run) {
    const hifi_options& o = run.options;
    run.subject[1] = o.player.empty() ? "the built-in player" : o.player;
    run.subject[0] = run.subject[2] = o.output_base + ".nes";
    image_request request;
    request.base_name = o.output_base;
    request.sample_length_high = static_cast<std::uint8_t>(run.q >> 8);
    request.sample_length_low = static_cast<std::uint8_t>(run.q & 0xFF);
    request.dmc_rate_index = static_cast<std::uint8_t>(run.rate_index | fixed_plan_flag);
    request.builtin_template = run.players(run.image_board);
    request.template_path = o.player;
    request.board_kind = run.image_board;
    request.title = o.title;
    request.folder_template = false;
    const std::span<const std::uint8_t> streams[] = {run.stream};
    run.image = build_nes_image(run.files, request, streams, [](int) {});
}

// Levels from `at` on, at most a preview block of them, as full-scale samples in `out`.
void played_samples(const std::vector<std::uint8_t>& levels, std::size_t at,
                    std::vector<float>& out) {
    out.clear();
    for (std::size_t i = at; i < std::min(levels.size(), at + preview_block); ++i)
        out.push_back(static_cast<float>(levels[i] - player_start_level) / player_start_level);
}

// What the console plays at 48 kHz, resampled and written a block at a time, so that the
// preview of the longest recording is never held whole; the header, which counts the frames,
// goes in last.
void preview_step(hifi_run& run) {
    if (run.options.preview.empty()) return;
    const std::vector<std::uint8_t> levels = played_levels(run.stream, run.q);
    const double hz = dmc_rate_hz(run.rate_index);
    run.subject[0] = run.subject[2] = run.options.preview;
    run.files.open_output(2, run.options.preview);
    const progress_fn show = progress_bar(run, "preview");
    block_resampler resampler(hz, preview_rate, 0);
    std::vector<float> played, heard;
    std::int64_t frames = 0;
    const auto write_heard = [&] {
        run.files.write(2, 45 + 2 * frames, wav16_data(heard));
        frames += std::ssize(heard);
        heard.clear();
    };
    for (std::size_t at = 0; at < levels.size(); at += preview_block) {
        played_samples(levels, at, played);
        resampler.push(played, heard);
        write_heard();
        show(static_cast<double>(at) / static_cast<double>(levels.size()));
    }
    resampler.finish(heard);
    write_heard();
    run.files.write(2, 1, wav16_header(frames, preview_rate));
    show(1);
    run.files.close(2);
}

void export_step(hifi_run& run) {
    const std::string& dir = run.options.export_dir;
    if (dir.empty()) return;
    run.subject[0] = dir;
    // The files are named from the outputs' base, without its folder.
    const std::string& base = run.options.output_base;
    write_export(run.os, dir, base.substr(base.rfind('/') + 1), run.stream, run.q,
                 static_cast<std::uint8_t>(run.rate_index));
}

int hifi_sequence(hifi_run& run) {
    read_step(run);
    if (!run.refusal.empty()) return refusal_report(run);
    length_step(run);
    if (!run.refusal.empty()) return refusal_report(run);
    encode_step(run);
    // The samples live on in the stream: the steps after this one have their memory.
    run.samples = std::vector<float>();
    stream_step(run);
    build_step(run);
    preview_step(run);
    export_step(run);
    end_progress(run);
    if (!run.options.quiet) write_to_console(run.os, summary_text(run));
    return hifi_done;
}

}  // namespace

int run_hifi(platform& os, std::span<const std::string> words, const builtin_players& players) {
    const hifi_command command = parse_hifi_command(words);
    if (command.what == hifi_command::action::usage_error) return usage_report(os, command.error);
    hifi_run run(os, command.options);
    run.players = players;
    run.subject[0] = "standard output";
    try {
        if (command.what == hifi_command::action::help) {
            write_to_console(os, hifi_help_text());
            return hifi_done;
        }
        if (command.what == hifi_command::action::version) {
            write_to_console(os, hifi_version_text());
            return hifi_done;
        }
        return hifi_sequence(run);
    } catch (const unhandled_error& error) {
        return failure_report(run, error);
    } catch (const std::bad_alloc&) {
        return failure_report(run, unhandled_error{"Out of memory", 0, file_op::none, ENOMEM});
    }
}

}  // namespace tonerom
