// The PCM image: an MMC3 image whose player writes one 7-bit level to $4011 a sample, cycle-timed,
// in place of a delta stream. The levels lie one byte each in the stream area (from PRG
// `delta_stream_offset`), placed so that the last one is the last byte of an 8 KiB bank; the
// parameter block at `parameter_block_offset` tells the player where they start and how long a
// sample lasts. Rates are in Hz, periods in CPU cycles, banks of 8 KiB unless said.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nes/nes.h"

namespace tonerom {

// The rates the player's loop keeps: its fixed cost is under the period at the highest, its
// longest delay over the period at the lowest.
constexpr int pcm_lowest_rate = 8000;
constexpr int pcm_highest_rate = 32000;

// The parameter block, each a PRG offset in 8 KiB bank 0: the 8 KiB bank of the first level, its
// 256-byte page in that bank (0 to 31) and its byte in the page; the bank whose last byte is the
// last level; the whole CPU cycles of a sample's period; the playing time in tenths of a second
// and the rate in Hz, each 16 bits, low byte first, for the screen. The title follows at
// `title_offset`, as in the DMC images.
constexpr std::int64_t pcm_first_bank_offset = parameter_block_offset;
constexpr std::int64_t pcm_first_page_offset = parameter_block_offset + 1;
constexpr std::int64_t pcm_first_index_offset = parameter_block_offset + 2;
constexpr std::int64_t pcm_last_bank_offset = parameter_block_offset + 3;
constexpr std::int64_t pcm_period_offset = parameter_block_offset + 4;
constexpr std::int64_t pcm_tenths_offset = parameter_block_offset + 5;
constexpr std::int64_t pcm_rate_offset = parameter_block_offset + 7;
constexpr std::int64_t pcm_parameter_bytes = 9;

// Set in a level's byte when its sample lasts one cycle more than the whole cycles of the
// period: the fraction of 1,789,773 / rate kept exactly over the recording. $4011 takes bits 6-0.
constexpr std::uint8_t pcm_long_period_bit = 0x80;

// The level the player holds before and after a recording (the DMC players' start level): the
// levels begin and end on it.
constexpr int pcm_rest_level = player_start_level;

// Where the levels lie and what the image holds.
struct pcm_layout {
    long banks = 0;               // PRG banks of 16 KiB
    std::int64_t area_bytes = 0;  // the stream area: unplayed bytes, then the levels
    std::int64_t first = 0;       // the first level's offset in the stream area
    std::array<std::uint8_t, pcm_parameter_bytes> parameters{};
};

// The layout of `count` levels played at `rate_hz` (pcm_lowest_rate to pcm_highest_rate).
pcm_layout pcm_layout_for(std::int64_t count, double rate_hz);

// The most levels an image for `kind` holds: its banks but the first and the last two.
std::int64_t pcm_most_levels(board kind);

// The CPU cycles of one sample's period at `rate_hz`: 1,789,773 / rate; and its whole cycles,
// the player's shortest period.
double pcm_period_cycles(double rate_hz);
std::int64_t pcm_whole_cycles(double rate_hz);

// `levels` (0 to 127) as they lie in PRG: level i with `pcm_long_period_bit` where sample i lasts
// a cycle more than the period's whole cycles, so that sample i is written at cycle
// floor(i x 1,789,773 / rate) from the first, the rate taken to a thousandth of a hertz.
std::vector<std::uint8_t> pcm_timed_levels(std::span<const std::uint8_t> levels, double rate_hz);

}  // namespace tonerom
