// The --pcm run's checks: the options it takes, the rate that fits the image, the output names.
#include <cmath>
#include <vector>

#include "pcm/pcm.h"

namespace tonerom {

std::string pcm_usage_error(const hifi_options& o, std::size_t files) {
    if (!o.pcm) return "";
    if (files > 1) return "--pcm plays one recording, not several";
    if (o.rate_given && (o.rate_hz < pcm_lowest_rate || o.rate_hz > pcm_highest_rate))
        return "invalid PCM rate " +
               quoted(fixed(o.rate_hz, o.rate_hz == std::floor(o.rate_hz) ? 0 : 1)) + " (" +
               std::to_string(pcm_lowest_rate) + " to " + std::to_string(pcm_highest_rate) + " Hz)";
    if (o.board == board_choice::mapper17)
        return "--pcm plays on MMC3 or MMC5 (--mapper 4, 5 or auto)";
    if (!o.export_dir.empty()) return "--export writes a DMC stream's assets, not --pcm's";
    if (!o.player.empty()) return "--player replaces a DMC player; --pcm has its own";
    if (o.encoder != encoder_kind::search || !o.through_mixer)
        return "--encoder and --no-mixer choose among the DMC encoders; --pcm has its own";
    return "";
}

std::int64_t pcm_levels_lasting(double seconds, double rate_hz) {
    return std::llround(seconds * rate_hz) + 2 * pcm_lead_samples(rate_hz);
}

namespace {

// Whether `seconds` fit at `rate_hz`, with a level to spare for the resampler's rounding.
bool fits(double seconds, double rate_hz, board kind) {
    return pcm_levels_lasting(seconds, rate_hz) + 1 <= pcm_most_levels(kind);
}

// The fastest whole rate from `highest` down that fits, or 0.
int fastest_fitting(double seconds, int highest, board kind) {
    for (int hz = highest; hz >= pcm_lowest_rate; --hz)
        if (fits(seconds, hz, kind)) return hz;
    return 0;
}

// The longest recording an image holds at `rate_hz`.
double longest_at(double rate_hz, board kind) {
    const auto levels = pcm_most_levels(kind) - 1 - 2 * pcm_lead_samples(rate_hz);
    return std::floor(10 * static_cast<double>(levels) / rate_hz) / 10;
}

}  // namespace

namespace {

// The boards --mapper leaves the levels, in the order tried: under auto, MMC3 where they fit it
// at the rate, else MMC5, which holds twice as much.
std::vector<board> boards_allowed(const hifi_options& o) {
    switch (o.board) {
        case board_choice::mmc3:
            return {board::mmc3};
        case board_choice::mmc5:
            return {board::mmc5};
        default:
            return {board::mmc3, board::mmc5};
    }
}

const char* image_name(board kind) {
    return kind == board::mmc5 ? "an MMC5 image" : "an MMC3 image";
}

}  // namespace

std::string choose_pcm_rate(pcm_run& run, double seconds) {
    const hifi_options& o = run.options;
    const std::vector<board> boards = boards_allowed(o);
    for (const board kind : boards) {
        // Only the last board tried goes below the default rate for the recording to fit.
        const bool last = kind == boards.back();
        const double hz = o.rate_given ? o.rate_hz
                          : last       ? fastest_fitting(seconds, pcm_default_rate, kind)
                                       : pcm_default_rate;
        if (hz > 0 && fits(seconds, hz, kind)) {
            run.image_board = kind;
            run.rate_hz = hz;
            return "";
        }
    }
    const board kind = boards.back();
    const double hz = o.rate_given ? o.rate_hz : pcm_lowest_rate;
    const std::string text = "too long: " + fixed(seconds, 1) + " s, and " + image_name(kind) +
                             " holds at most " + fixed(longest_at(hz, kind), 1) + " s of PCM at " +
                             fixed(hz, 0) + " Hz";
    const int slower = fastest_fitting(seconds, static_cast<int>(std::floor(hz)), kind);
    return text + (slower > 0 ? "; it fits at --rate " + std::to_string(slower) : "");
}

std::string check_pcm_outputs(pcm_run& run) {
    const hifi_options& o = run.options;
    output_names names(run.os);
    names.add_input(o.inputs.front());
    for (const std::string& output : {o.output_base + ".pcm", o.output_base + ".nes", o.preview})
        if (!output.empty())
            if (std::string refusal = names.claim(output); !refusal.empty()) return refusal;
    return "";
}

}  // namespace tonerom
