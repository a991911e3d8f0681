#include "nes/pcm.h"

#include <cassert>
#include <cmath>

#include "dmc/facts.h"

namespace tonerom {
namespace {

// The period as a ratio of whole numbers, the rate taken to a thousandth of a hertz, so that a
// sample's cycle is exact: CPU cycles x 1000 over millihertz.
struct period_ratio {
    std::int64_t cycles, millihertz;
    std::int64_t cycle_of(std::int64_t sample) const { return sample * cycles / millihertz; }
};

period_ratio ratio_of(double rate_hz) {
    return {ntsc_cpu_hz * 1000, std::llround(rate_hz * 1000)};
}

}  // namespace

double pcm_period_cycles(double rate_hz) {
    return static_cast<double>(ntsc_cpu_hz) / rate_hz;
}

std::int64_t pcm_whole_cycles(double rate_hz) {
    return ratio_of(rate_hz).cycle_of(1);
}

std::int64_t pcm_most_levels(board kind) {
    return (2 * most_banks(kind) - 2) * window_bytes;
}

pcm_layout pcm_layout_for(std::int64_t count, double rate_hz) {
    assert(count > 0 && rate_hz >= pcm_lowest_rate && rate_hz <= pcm_highest_rate);
    pcm_layout layout;
    // The last level ends a bank, so the loop looks for the end only where it changes banks.
    layout.area_bytes = (count + window_bytes - 1) / window_bytes * window_bytes;
    layout.first = layout.area_bytes - count;
    layout.banks = prg_bank_count(layout.area_bytes);
    const std::int64_t first = delta_stream_offset + layout.first;
    const std::int64_t last_bank = (delta_stream_offset + layout.area_bytes) / window_bytes - 1;
    const auto tenths = std::lround(10.0 * static_cast<double>(count) / rate_hz);
    const auto hz = std::lround(rate_hz);
    layout.parameters = {byte_value(first / window_bytes),
                         byte_value(first % window_bytes / 256),
                         byte_value(first % 256),
                         byte_value(last_bank),
                         byte_value(static_cast<long>(pcm_whole_cycles(rate_hz))),
                         byte_value(tenths & 0xFF),
                         byte_value(tenths >> 8),
                         byte_value(hz & 0xFF),
                         byte_value(hz >> 8)};
    return layout;
}

std::vector<std::uint8_t> pcm_timed_levels(std::span<const std::uint8_t> levels, double rate_hz) {
    const period_ratio period = ratio_of(rate_hz);
    const std::int64_t whole = period.cycle_of(1);
    std::vector<std::uint8_t> timed(levels.begin(), levels.end());
    // Sample i lasts whole + 1 cycles where the next sample's cycle moves on by more.
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto at = static_cast<std::int64_t>(i);
        const std::int64_t length = period.cycle_of(at + 1) - period.cycle_of(at);
        assert(timed[i] <= dmc_top_level && (length == whole || length == whole + 1));
        if (length > whole) timed[i] |= pcm_long_period_bit;
    }
    return timed;
}

}  // namespace tonerom
