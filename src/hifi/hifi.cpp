#include "hifi/hifi.h"

#include <cmath>
#include <new>

#include "dmc/dmc.h"
#include "export/export.h"

namespace tonerom {
namespace {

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
    run.subject[4] = o.output_base + ".snd";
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
    build_nes_image(run.files, request, [](int) {});
    run.image_bytes = header_bytes + prg_bank_count(std::ssize(run.stream)) * 16384;
}

// What the console plays, at 48 kHz.
void preview_step(hifi_run& run) {
    if (run.options.preview.empty()) return;
    run.subject[0] = run.subject[2] = run.options.preview;
    run.files.open_output(2, run.options.preview);
    write_levels_wav(run.files, 2, played_levels(run.stream, run.q), dmc_rate_hz(run.rate_index),
                     progress_bar(run, "preview"));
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
