// The --pcm run's sequence over one `pcm_run` record: read and resample the recording, encode
// its levels, write them, build the image, preview, summary.
#include "pcm/pcm.h"

#include <algorithm>
#include <new>

#include "dmc/facts.h"
#include "encode/encode.h"

namespace tonerom {
namespace {

// The length the recording announces chooses the rate before it is decoded, so that one too
// long for the image is refused at once; it is read at the DMC's top rate, where the band it is
// heard in is judged as the DMC search judges it (unless --sound says), then taken to the rate
// it plays at.
void read_step(pcm_run& run) {
    const std::string& input = run.options.inputs.front();
    run.refusal_about = input_name(input);
    run.refusal = open_recording(run.files, 1, input);
    if (run.refusal.empty()) run.refusal = check_pcm_outputs(run);
    if (!run.refusal.empty()) return;
    audio_reader reader(run.files, 1);
    run.refusal = reader.refusal();
    if (!run.refusal.empty()) return;
    run.format = reader.format();
    run.refusal = choose_pcm_rate(run, static_cast<double>(run.format.frames) / run.format.rate);
    if (!run.refusal.empty()) return;
    const std::vector<float> top = read_resampled(reader, dmc_top_rate_hz, {});
    run.refusal = reader.refusal();
    run.format.frames = reader.format().frames;
    run.damaged_frames = reader.damaged_frames();
    const std::string warning = run.refusal.empty() ? reading_warning(reader) : "";
    run.files.close(1);
    if (!warning.empty() && !run.options.quiet)
        error_line(run.os, run.refusal_about + ": " + warning);
    // Read whole, the recording may last otherwise than its file announced.
    if (run.refusal.empty())
        run.refusal = choose_pcm_rate(run, static_cast<double>(top.size()) / dmc_top_rate_hz);
    if (!run.refusal.empty()) return;
    run.heard = pcm_heard_band(top, dmc_top_rate_hz, run.options.sound, 0);
    run.samples = resample(top, dmc_top_rate_hz, run.rate_hz, {});
}

void encode_step(pcm_run& run) {
    run.encoded = encode_pcm(run.samples, {run.rate_hz, run.options.gain_db, run.heard, 0});
    if (const std::string warning = gain_warning(run.samples, run.encoded.gain_db);
        !warning.empty() && !run.options.quiet)
        error_line(run.os, run.refusal_about + ": " + warning);
    // The figures are for the summary alone, which a quiet run does not print.
    if (run.options.quiet) return;
    const std::vector<float> heard = heard_samples(recording_levels(run.encoded));
    run.fidelity = played_fidelity(run.samples, heard, run.rate_hz, run.heard);
    run.other_fidelity = played_fidelity(run.samples, heard, run.rate_hz, other_band(run.heard));
}

// BASE.pcm: the levels as the image holds them, the long-period bit in place.
void levels_step(pcm_run& run) {
    run.layout = pcm_layout_for(std::ssize(run.encoded.levels), run.rate_hz);
    run.files.open_output(2, run.options.output_base + ".pcm");
    run.files.write(2, 1, pcm_timed_levels(run.encoded.levels, run.rate_hz));
    run.files.close(2);
}

void build_step(pcm_run& run) {
    const hifi_options& o = run.options;
    image_request request;
    request.base_name = o.output_base;
    request.builtin_template = run.players(run.image_board, player_kind::pcm);
    request.chr_rom = run.players(run.image_board, player_kind::chr_rom);
    request.board_kind = run.image_board;
    request.title = o.titles.front();
    request.folder_template = false;
    request.parameter_block.assign(run.layout.parameters.begin(), run.layout.parameters.end());
    // Before the first level, bytes the player never reads: the rest level.
    std::vector<std::uint8_t> area(static_cast<std::size_t>(run.layout.first), pcm_rest_level);
    const std::vector<std::uint8_t> timed = pcm_timed_levels(run.encoded.levels, run.rate_hz);
    area.insert(area.end(), timed.begin(), timed.end());
    const std::span<const std::uint8_t> streams[] = {area};
    run.image = build_nes_image(run.files, request, streams, [](int) {});
}

// What the console outputs: the mixer's curve of each level about the rest level's output, at
// 48 kHz.
void preview_step(pcm_run& run) {
    if (run.options.preview.empty()) return;
    const double rest = mixer_output(pcm_rest_level);
    std::vector<float> output;
    for (const std::uint8_t level : run.encoded.levels)
        output.push_back(static_cast<float>((mixer_output(level) - rest) / rest));
    const std::vector<float> heard = resample(output, run.rate_hz, preview_rate, {});
    run.files.open_output(2, run.options.preview);
    run.files.write(2, 1, wav16_file(heard, preview_rate));
    run.files.close(2);
}

int refusal_report(pcm_run& run) {
    run.files.discard_all();
    error_line(run.os, run.refusal_about + ": " + run.refusal);
    return status_failed;
}

int failure_report(pcm_run& run, const unhandled_error& error) {
    run.files.discard_all();
    error_line(run.os, failure_text(error));
    return status_failed;
}

int pcm_sequence(pcm_run& run) {
    read_step(run);
    if (!run.refusal.empty()) return refusal_report(run);
    encode_step(run);
    levels_step(run);
    build_step(run);
    preview_step(run);
    // The files take their names only once all are complete: a run that fails on the image or
    // the preview leaves the earlier levels as they were.
    run.files.place_outputs();
    if (!run.options.quiet) write_to_console(run.os, pcm_summary_text(run));
    return status_done;
}

}  // namespace

int run_pcm(platform& os, const hifi_options& options, const builtin_players& players) {
    pcm_run run(os, options, players);
    try {
        return pcm_sequence(run);
    } catch (const unhandled_error& error) {
        return failure_report(run, error);
    } catch (const std::bad_alloc&) {
        return failure_report(run, unhandled_error{"Out of memory", 0, file_op::none, ENOMEM});
    }
}

}  // namespace tonerom
