// The hifi run's checks before it encodes: the board a set fits, the rate at which it would,
// and the names of its outputs.
#include <cstdio>

#include "dmc/dmc.h"
#include "export/export.h"
#include "hifi/hifi.h"
#include "nsf/nsf.h"

namespace tonerom {
namespace {

// The last stream's end covers all those before it and the gaps between them, so its bank count is
// the whole set's.
bool fits(std::span<const std::int64_t> periods, board kind) {
    const auto places = pack_streams(periods);
    return places && prg_bank_count(places->back().end()) <= most_banks(kind);
}

// The periods of recordings lasting `seconds` each at DMC rate index `index`.
std::vector<std::int64_t> periods_at(std::span<const double> seconds, int index) {
    std::vector<std::int64_t> periods;
    for (const double s : seconds) periods.push_back(periods_lasting(s, index));
    return periods;
}

}  // namespace

// Counts down from the run's own rate, so the first index that fits is the fastest allowed.
// Lengths come in seconds because a slower rate needs fewer samples for the same time.
std::optional<int> rate_that_fits(const hifi_run& run, std::span<const double> seconds,
                                  board kind) {
    for (int index = run.rate_index; index >= 0; --index)
        if (fits(periods_at(seconds, index), kind)) return index;
    return std::nullopt;
}

namespace {

// How a refusal names an image for `kind`.
const char* an_image_for(board kind) {
    switch (kind) {
        case board::mmc3:
            return "an MMC3 image";
        case board::mmc5:
            return "an MMC5 image";
        case board::mapper17:
            break;
    }
    return "a mapper 17 image";
}

// "too long: ", or another `lead`, then how long the recordings are, what `holder` (an image
// for `kind`, or another of its size) holds at the run's rate and the rate at which they fit.
std::string too_long(const hifi_run& run, std::span<const std::int64_t> periods, board kind,
                     const std::string& lead = "too long: ", const std::string& holder = "") {
    const double hz = dmc_rate_hz(run.rate_index);
    std::vector<double> seconds;
    double total = 0;
    for (const std::int64_t p : periods) total += seconds.emplace_back(static_cast<double>(p) / hz);
    const double longest = 8.0 * static_cast<double>(played_byte_count(largest_q(kind))) / hz;
    std::string text = lead + fixed(total, 1) + " s, and " +
                       (holder.empty() ? an_image_for(kind) : holder) + " holds at most " +
                       fixed(longest, 1) + " s at " + fixed(hz, 1) + " Hz; ";
    const std::optional<int> slower = rate_that_fits(run, seconds, kind);
    return text + (slower ? "it fits at --rate " + fixed(dmc_rate_hz(*slower), 0)
                          : "it is too long at every rate");
}

}  // namespace

std::string choose_board(hifi_run& run, std::span<const std::int64_t> periods) {
    switch (run.options.board) {
        case board_choice::mmc3:
            run.image_board = board::mmc3;
            break;
        case board_choice::mmc5:
            run.image_board = board::mmc5;
            break;
        case board_choice::mapper17:
            run.image_board = board::mapper17;
            break;
        case board_choice::automatic:
            // MMC3 runs on every flash cartridge; MMC5 holds twice as much, in every emulator.
            run.image_board = fits(periods, board::mmc3) ? board::mmc3 : board::mmc5;
            break;
    }
    if (!fits(periods, run.image_board)) return too_long(run, periods, run.image_board);
    // The export's playback module banks the stream through MMC3's R6, 64 banks of 8 KiB,
    // whatever board the image itself is for.
    if (!run.options.export_dir.empty() && !fits(periods, board::mmc3))
        return too_long(run, periods, board::mmc3,
                        "too long to export: ", "an export for an MMC3 game");
    return "";
}

namespace {

// The banks an NSF of recordings of `periods` DMC periods each takes, or none when they do not
// fit an image's stream area at all (which the board's check refuses).
std::optional<long> nsf_banks(std::span<const std::int64_t> periods, int rate_index) {
    const auto places = pack_streams(periods);
    if (!places) return std::nullopt;
    std::vector<std::int64_t> played;
    for (const stream_place& p : *places) played.push_back(played_byte_count(p.q, p.start));
    return plan_nsf(played, rate_index).banks;
}

// The longest recording, in seconds, whose NSF fits.
double longest_nsf_seconds(int rate_index) {
    std::int64_t low = 1, high = 8 * nsf_most_banks * nsf_bank_bytes;
    while (low < high) {
        const std::int64_t middle = (low + high + 1) / 2;
        const std::int64_t periods[] = {middle};
        const auto banks = nsf_banks(periods, rate_index);
        if (banks && *banks <= nsf_most_banks)
            low = middle;
        else
            high = middle - 1;
    }
    return static_cast<double>(low) / dmc_rate_hz(rate_index);
}

}  // namespace

std::string check_nsf_fits(const hifi_run& run, std::span<const std::int64_t> periods) {
    if (!run.options.nsf) return "";
    const auto banks = nsf_banks(periods, run.rate_index);
    if (!banks || *banks <= nsf_most_banks) return "";
    const double hz = dmc_rate_hz(run.rate_index);
    double total = 0;
    for (const std::int64_t p : periods) total += static_cast<double>(p) / hz;
    const std::string most = fixed(longest_nsf_seconds(run.rate_index), 1) + " s";
    if (periods.size() == 1)
        return "too long for an NSF: " + fixed(total, 1) + " s, and an NSF holds at most " + most +
               " at " + fixed(hz, 1) + " Hz";
    // Each track takes whole banks: a set holds less than one recording does.
    return "too long for an NSF: " + fixed(total, 1) + " s in " + std::to_string(periods.size()) +
           " tracks take " + std::to_string(*banks - 1) + " banks of 4 KiB, and an NSF holds " +
           std::to_string(nsf_most_banks - 1) + " (" + most + " of one track at " + fixed(hz, 1) +
           " Hz)";
}

std::string check_output_names(hifi_run& run) {
    const hifi_options& o = run.options;
    output_names names(run.os);
    for (const std::string& input : o.inputs) names.add_input(input);
    std::vector<std::string> outputs = {o.output_base + ".snd", o.output_base + ".nes", o.preview};
    if (o.nsf) {
        outputs.push_back(o.output_base + ".nsf");
        outputs.push_back(o.output_base + ".nsfe");
    }
    for (const std::string& output : outputs)
        if (!output.empty())
            if (std::string refusal = names.claim(output); !refusal.empty()) return refusal;
    // A link there would be replaced by the folder, or lead the export into its target.
    std::string dir = o.export_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && run.os.is_symbolic_link(dir)) {
        run.refusal_about = o.export_dir;
        return "is a symbolic link; give --export a folder's name, not a link's";
    }
    // Checked again when it is replaced, but said now, before any output is.
    const std::string refusal = dir.empty() ? "" : export_refusal(run.os, o.export_dir);
    if (!refusal.empty()) run.refusal_about = o.export_dir;
    return refusal;
}

}  // namespace tonerom
