#include <cmath>
#include <cstdio>

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {
namespace {

bool fits(std::int64_t periods, board kind) {
    const std::optional<std::uint16_t> q = q_for_periods(periods);
    return q && *q <= largest_q(kind);
}

std::string too_long(const hifi_run& run, std::int64_t periods, board kind) {
    const double hz = dmc_rate_hz(run.rate_index);
    const double seconds = static_cast<double>(periods) / hz;
    const double longest = 8.0 * static_cast<double>(played_byte_count(largest_q(kind))) / hz;
    std::string text = "too long: " + fixed(seconds, 1) + " s, and " +
                       (kind == board::mmc3 ? "an MMC3" : "a mapper 17") + " image holds at most " +
                       fixed(longest, 1) + " s at " + fixed(hz, 1) + " Hz; ";
    for (int index = run.rate_index - 1; index >= 0; --index)
        if (fits(std::llround(std::ceil(seconds * dmc_rate_hz(index))), kind))
            return text + "it fits at --rate " + fixed(dmc_rate_hz(index), 0);
    return text + "it is too long at every rate";
}

// The name as the channels find it; a failed lookup is about `typed`.
std::string found_name(hifi_run& run, const std::string& typed) {
    run.subject[0] = typed;
    return found_name(run.os, typed);
}

}  // namespace

std::string choose_board(hifi_run& run, std::int64_t periods) {
    switch (run.options.board) {
        case board_choice::mmc3:
            run.image_board = board::mmc3;
            break;
        case board_choice::mapper17:
            run.image_board = board::mapper17;
            break;
        case board_choice::automatic:
            run.image_board = fits(periods, board::mmc3) ? board::mmc3 : board::mapper17;
            break;
    }
    if (!fits(periods, run.image_board)) return too_long(run, periods, run.image_board);
    // The export's playback module banks the stream through MMC3's R6, 64 banks of 8 KiB.
    if (!run.options.export_dir.empty() && !fits(periods, board::mmc3))
        return "too long to export: " + too_long(run, periods, board::mmc3);
    return "";
}

std::string check_output_names(hifi_run& run) {
    const hifi_options& o = run.options;
    std::vector<std::string> outputs = {o.output_base + ".snd", o.output_base + ".nes"};
    if (!o.preview.empty()) outputs.push_back(o.preview);
    std::vector<std::string> taken = {found_name(run, o.input)};
    for (const std::string& output : outputs) {
        const std::string name = found_name(run, output);
        for (std::size_t i = 0; i < taken.size(); ++i)
            if (name == taken[i])
                return "the output " + output + " would replace " +
                       (i == 0 ? "the input" : "another output") + "; choose another name";
        taken.push_back(name);
    }
    run.subject[0] = o.input;
    return "";
}

}  // namespace tonerom
