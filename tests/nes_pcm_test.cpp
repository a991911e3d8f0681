// The PCM image's layout (src/nes/pcm): where the levels lie, what the parameter block tells the
// player, and the long-period bit that keeps each sample on its cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "dmc/facts.h"
#include "nes/pcm.h"

namespace tonerom {
namespace {

TEST(PcmLayout, TheLevelsEndAtTheEndOfABankAndTheBlockSaysWhereTheyStart) {
    const struct {
        std::int64_t count;
        double rate_hz;
        std::int64_t area, first;
        long banks;
        std::array<std::uint8_t, pcm_parameter_bytes> parameters;
    } cases[] = {
        // One level: the last byte of bank 1. 1 / 24000 s is 0.0 s on the screen.
        {1, 24000, 8192, 8191, 2, {1, 31, 255, 1, 74, 0, 0, 0xC0, 0x5D}},
        // A bank exactly: it starts the bank.
        {8192, 8000, 8192, 0, 2, {1, 0, 0, 1, 223, 10, 0, 0x40, 0x1F}},
        {8193, 32000, 16384, 8191, 2, {1, 31, 255, 2, 55, 3, 0, 0x00, 0x7D}},
        // 1.5 s at 22,050 Hz: 33,075 levels, 5 banks from 1; the period 81.17 cycles.
        {33075, 22050, 40960, 7885, 4, {1, 30, 205, 5, 81, 15, 0, 0x22, 0x56}},
        // The most MMC3 holds: banks 1 to 62 of 64.
        {507904, 24000, 507904, 0, 32, {1, 0, 0, 62, 74, 0xD4, 0x00, 0xC0, 0x5D}},
    };
    for (const auto& c : cases) {
        const pcm_layout layout = pcm_layout_for(c.count, c.rate_hz);
        EXPECT_EQ(layout.area_bytes, c.area) << c.count;
        EXPECT_EQ(layout.first, c.first) << c.count;
        EXPECT_EQ(layout.banks, c.banks) << c.count;
        EXPECT_EQ(layout.parameters, c.parameters) << c.count;
    }
    EXPECT_EQ(pcm_most_levels(board::mmc3), 507904);
}

TEST(PcmLayout, EachSampleIsWrittenOnTheCycleItsRateGivesIt) {
    const std::vector<std::uint8_t> levels(20000, 64);
    for (const double rate : {8000.0, 11025.0, 22050.0, 24000.0, 31999.5, 32000.0}) {
        const std::vector<std::uint8_t> timed = pcm_timed_levels(levels, rate);
        const double period = static_cast<double>(ntsc_cpu_hz) / rate;
        const auto whole = static_cast<std::int64_t>(period);
        std::int64_t cycle = 0;
        for (std::size_t i = 0; i < timed.size(); ++i) {
            ASSERT_EQ(timed[i] & 0x7F, 64) << rate;
            cycle += whole + (timed[i] >> 7);
            // Sample i + 1 is written at floor((i + 1) x period) from the first: never off by
            // a cycle, however long the recording.
            ASSERT_EQ(cycle, static_cast<std::int64_t>(std::floor((i + 1) * period + 1e-9)))
                << rate << " at " << i;
        }
    }
    // A whole number of cycles takes no long periods: 75 cycles are 23,863.64 Hz.
    const std::vector<std::uint8_t> whole = pcm_timed_levels(levels, 23863.64);
    EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [](std::uint8_t b) { return b > 127; }), 0);
}

}  // namespace
}  // namespace tonerom
