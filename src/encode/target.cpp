// What the encoder aims at: a recording's samples as target levels about a centre that fits the
// start level, and the console's mixer, whose curve the target can be passed through.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "encode/encode.h"

namespace tonerom {

namespace {

// The mixer's curve with the DMC sounding alone: out(d) = full / (100 + knee / d).
constexpr double mixer_full = 159.79;
constexpr double mixer_knee = 22638;

double mixer_slope(double level) {
    const double d = 100 * level + mixer_knee;
    return mixer_full * mixer_knee / (d * d);
}

double curve(double level) {
    return level <= 0 ? 0 : mixer_full / (100 + mixer_knee / level);
}

// A sample reaching a tenth of the recording's peak is where the swing must stand about its
// centre; the move there from rest, and back, takes at most 40 ms and at least 1 ms (what a
// climb of 40 levels takes at 2 levels a period is 20 periods, about 0.6 ms at the top rate).
constexpr float loud_share = 0.1f;
constexpr double longest_move_s = 0.040;
constexpr double shortest_move_s = 0.001;
// The centre keeps all but this share of the recording's loud samples (those past a tenth of its
// peak) within the levels: from a far start level a peak clipped now and then costs less than
// the longer climb to clear it, while a sustained tone keeps every cycle whole.
constexpr double clipped_share = 0.01;

// The magnitude that all but `clipped_share` of the loud samples stay within, to a 65536th of
// the loud range: counted in steps of it rather than found in a copy of the loud samples, which
// for minutes of a loud recording is tens of MiB for every gain tried.
double fitted_peak(std::span<const float> samples, float peak) {
    const float low = loud_share * peak;
    if (!(peak > low)) return peak > 0 ? peak : 0;
    constexpr std::size_t steps = 65536;
    const double per_step = steps / static_cast<double>(peak - low);
    std::vector<std::uint64_t> counts(steps);
    std::uint64_t loud = 0;
    for (const float v : samples) {
        const float a = std::abs(v);
        if (a < low) continue;
        ++counts[std::min(steps - 1, static_cast<std::size_t>((a - low) * per_step))];
        ++loud;
    }
    if (loud == 0) return 0;
    const auto rank =
        static_cast<std::uint64_t>(static_cast<double>(loud - 1) * (1 - clipped_share));
    std::uint64_t below = 0;
    std::size_t step = 0;
    while (below + counts[step] <= rank) below += counts[step++];
    return std::min<double>(peak, low + (step + 1) / per_step);
}

// What a silence aims at. Between the rails the DMC cannot hold a level: its quietest idle,
// 1010..., alternates between two neighbours and averages the value between them, its noise at
// half the rate, above what is heard. A target on a level itself is met on average only by
// 1100..., a triangle at a quarter of the rate, which the weighting's low-pass lets through
// lightly and the ear hears: so the swing's centre and its rest lie between levels of the start
// level's parity. At a rail (0 or 1, 126 or 127) the DMC holds still, and the rest stays there.
bool holds_still(int level) {
    return level < 2 || level > dmc_top_level - 2;
}

double between_levels(double value, int start) {
    const int parity = start % 2;
    const double between = parity + 1 + 2 * std::round((value - parity - 1) / 2);
    return std::clamp(between, parity + 1.0, dmc_top_level - 2.0 + parity);
}

// A raised cosine from 0 at `from` to 1 at `to`.
double rise(std::int64_t period, std::int64_t from, std::int64_t to) {
    if (period >= to) return 1;
    if (period <= from) return 0;
    const double x = static_cast<double>(period - from) / static_cast<double>(to - from);
    return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

}  // namespace

double mixer_output(double level) {
    if (level < 0) return level * mixer_slope(0);
    if (level > dmc_top_level)
        return curve(dmc_top_level) + (level - dmc_top_level) * mixer_slope(dmc_top_level);
    return curve(level);
}

double mixer_level(double output) {
    if (output < 0) return output / mixer_slope(0);
    if (output > curve(dmc_top_level))
        return dmc_top_level + (output - curve(dmc_top_level)) / mixer_slope(dmc_top_level);
    return output == 0 ? 0 : mixer_knee / (mixer_full / output - 100);
}

std::vector<float> heard_samples(std::span<const std::uint8_t> levels) {
    std::vector<float> out(levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k)
        out[k] = static_cast<float>(mixer_output(levels[k]));
    return out;
}

std::optional<std::uint16_t> one_start_units(std::int64_t periods) {
    // 16L + 1 bytes of 8 periods each.
    const std::int64_t bytes = (std::max<std::int64_t>(periods, 0) + 7) / 8;
    const std::int64_t units = std::max<std::int64_t>(0, (bytes - 1 + 15) / 16);
    if (units > one_start_most_units) return std::nullopt;
    return static_cast<std::uint16_t>(units);
}

float target_map::at(float sample, std::int64_t period) const {
    const double share =
        std::min(rise(period, rise_from, rise_to), 1 - rise(period, fall_from, fall_to));
    const double value = rest + share * (centre - rest) + scale * sample;
    // A float file may hold any finite value, and a gain given on the command line is not
    // fitted to it: far past the levels, a target is clipped sound all the same, and kept
    // within a few ranges of them so that the search's squared errors stay finite.
    constexpr double reach = 2.0 * dmc_top_level;
    return static_cast<float>(
        std::clamp(through_mixer ? mixer_level(value) : value, -reach, dmc_top_level + reach));
}

target_map map_targets(std::span<const float> samples, double gain_db,
                       const encode_settings& settings, std::int64_t periods) {
    target_map map;
    const int start = settings.start_level;
    map.scale = full_scale_levels * std::pow(10.0, gain_db / 20);
    float peak = 0;
    std::size_t first_loud = samples.size(), last_loud = 0;
    for (const float v : samples) peak = std::max(peak, std::abs(v));
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (std::abs(samples[k]) >= loud_share * peak && peak > 0) {
            first_loud = std::min(first_loud, k);
            last_loud = k;
        }
    // The levels a start level reaches: 0 to 126 from an even one, 1 to 127 from an odd one.
    const double fitted = fitted_peak(samples, peak);
    const double swing = map.scale * fitted;
    const int top = dmc_top_level - 1 + start % 2;
    const double lowest = start % 2 + swing, highest = top - swing;
    // A recording too loud for the range swings about its middle, clipped alike either way (about
    // the start level when that is next to it).
    const auto centred = [&](double rest, double low, double high, double middle) {
        if (low <= high) return std::clamp(rest, low, high);
        return std::abs(rest - middle) <= 1 ? rest : middle;
    };
    map.rest = holds_still(start) ? start : between_levels(start, start);
    map.centre = between_levels(centred(map.rest, lowest, highest, (start % 2 + top) / 2.0), start);
    if (settings.through_mixer) {
        // The output the same swing of levels spans about the centre, kept within the outputs
        // the levels reach: the gain means the same either way, and the curve is undone.
        map.through_mixer = true;
        map.scale *= mixer_slope(map.centre);
        const double low = mixer_output(start % 2) + map.scale * fitted;
        const double high = mixer_output(top) - map.scale * fitted;
        map.rest = mixer_output(map.rest);
        map.centre = mixer_output(map.centre);
        if (lowest <= highest)
            map.centre = low <= high ? std::clamp(map.centre, low, high) : (low + high) / 2;
        map.centre = mixer_output(between_levels(mixer_level(map.centre), start));
    }
    if (map.centre == map.rest) return map;
    const auto longest = static_cast<std::int64_t>(std::lround(longest_move_s * settings.rate_hz));
    const auto shortest =
        static_cast<std::int64_t>(std::lround(shortest_move_s * settings.rate_hz));
    map.rise_to = std::max(static_cast<std::int64_t>(first_loud), shortest);
    map.rise_from = std::max<std::int64_t>(0, map.rise_to - longest);
    map.fall_from = std::max<std::int64_t>(
        0, std::min(static_cast<std::int64_t>(last_loud) + 1, periods - shortest));
    map.fall_to = std::min(periods, map.fall_from + longest);
    return map;
}

}  // namespace tonerom
