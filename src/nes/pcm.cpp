#include "nes/pcm.h"

#include <cassert>
#include <cmath>

#include "dmc/facts.h"

namespace tonerom {

double pcm_period_cycles(double rate_hz) {
    return static_cast<double>(ntsc_cpu_hz) / rate_hz;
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
                         byte_value(static_cast<long>(pcm_period_cycles(rate_hz))),
                         byte_value(tenths & 0xFF),
                         byte_value(tenths >> 8),
                         byte_value(hz & 0xFF),
                         byte_value(hz >> 8)};
    return layout;
}

std::vector<std::uint8_t> pcm_timed_levels(std::span<const std::uint8_t> levels, double rate_hz) {
    const auto whole = static_cast<std::int64_t>(pcm_period_cycles(rate_hz));
    // Sample i is written at cycle floor(i x 1,789,773 / rate), worked out from the product so
    // that a whole number of cycles is met exactly: it lasts whole + 1 cycles where the next
    // sample's cycle moves on by more.
    const auto cycle = [rate_hz](std::size_t i) {
        return static_cast<std::int64_t>(std::floor(static_cast<long double>(i) * ntsc_cpu_hz /
                                                    static_cast<long double>(rate_hz)));
    };
    std::vector<std::uint8_t> timed(levels.begin(), levels.end());
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const std::int64_t at = cycle(i), next = cycle(i + 1);
        assert(timed[i] <= dmc_top_level && (next - at == whole || next - at == whole + 1));
        if (next - at > whole) timed[i] |= pcm_long_period_bit;
    }
    return timed;
}

}  // namespace tonerom
