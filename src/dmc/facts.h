// The console's delta modulation channel as the tool relies on it: its clock, its output periods
// and its output level. Each fact is stated here once; the player's constants are generated from
// this file (player/layout.cmake) and the export's texts are worked out from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tonerom {

// The NTSC CPU clock in Hz.
constexpr std::int64_t ntsc_cpu_hz = 1789773;

// The CPU cycles of one DMC output period (one delta) for each rate index 0 to 15 of $4010.
constexpr std::array<int, 16> dmc_period_cycles = {428, 380, 340, 320, 286, 254, 226, 214,
                                                   190, 160, 142, 128, 106, 84,  72,  54};

// The output rate of DMC rate index `index` (0 to 15), in deltas a second (Hz).
constexpr double dmc_rate_hz(int index) {
    return static_cast<double>(ntsc_cpu_hz) / dmc_period_cycles[static_cast<std::size_t>(index)];
}

// The fastest rate, index 15.
constexpr double dmc_top_rate_hz = dmc_rate_hz(15);

// The DMC output level runs from 0 to `dmc_top_level`; each period's bit moves it by
// `dmc_level_step`, up for a 1 and down for a 0, and a step that would leave that range is not
// taken.
constexpr int dmc_top_level = 127;
constexpr int dmc_level_step = 2;

// The level after one bit.
constexpr int next_level(int level, bool bit) {
    if (bit) return level + dmc_level_step <= dmc_top_level ? level + dmc_level_step : level;
    return level >= dmc_level_step ? level - dmc_level_step : level;
}

}  // namespace tonerom
