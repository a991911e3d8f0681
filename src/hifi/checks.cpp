#include <cmath>
#include <cstdio>

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {
namespace {

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool fits(std::int64_t periods, board kind) {
    const std::optional<std::uint16_t> q = q_for_periods(periods);
    return q && *q <= largest_q(kind);
}

}  // namespace

std::optional<int> rate_that_fits(const hifi_run& run, double seconds, board kind) {
    for (int index = run.rate_index; index >= 0; --index)
        if (fits(std::llround(std::ceil(seconds * dmc_rate_hz(index))), kind)) return index;
    return std::nullopt;
}

namespace {

std::string too_long(const hifi_run& run, std::int64_t periods, board kind) {
    const double hz = dmc_rate_hz(run.rate_index);
    const double seconds = static_cast<double>(periods) / hz;
    const double longest = 8.0 * static_cast<double>(played_byte_count(largest_q(kind))) / hz;
    std::string text = "too long: " + fixed(seconds, 1) + " s, and " +
                       (kind == board::mmc3 ? "an MMC3" : "a mapper 17") + " image holds at most " +
                       fixed(longest, 1) + " s at " + fixed(hz, 1) + " Hz; ";
    const std::optional<int> slower = rate_that_fits(run, seconds, kind);
    return text + (slower ? "it fits at --rate " + fixed(dmc_rate_hz(*slower), 0)
                          : "it is too long at every rate");
}

// The name as the channels find it, without "./" parts, to tell two names of one file apart.
std::string found_name(hifi_run& run, const std::string& typed) {
    run.subject[0] = typed;
    std::string name = resolve_name(run.os, typed);
    for (std::size_t at; (at = name.find("/./")) != std::string::npos;) name.erase(at, 2);
    while (name.starts_with("./")) name.erase(0, 2);
    return name;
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
    run.subject[0] = input_name(o);
    // A link there would be replaced by the folder, or lead the export into its target.
    std::string dir = o.export_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && run.os.is_symbolic_link(dir)) {
        run.refusal_about = o.export_dir;
        return "is a symbolic link; give --export a folder's name, not a link's";
    }
    return "";
}

}  // namespace tonerom
