// The end of a played order, walked backwards: the set of levels (bit i for level 2i) after
// each period from which some choice of the bits still to come reaches the end level.
#include <algorithm>
#include <cassert>

#include "encode/encode.h"
#include "nes/nes.h"

namespace tonerom {

namespace {

constexpr std::uint64_t all_levels = ~std::uint64_t{0};
constexpr std::uint64_t top_level = std::uint64_t{1} << 63;

int step(int level_index, bool bit) {
    return bit ? (level_index < 63 ? level_index + 1 : 63)
               : (level_index > 0 ? level_index - 1 : 0);
}

// The levels before a period whose bit `bit` leads into `after`; a 1 at the top or a 0 at the
// bottom leaves the level where it is.
std::uint64_t before_bit(std::uint64_t after, bool bit) {
    return bit ? (after >> 1) | (after & top_level) : (after << 1) | (after & 1);
}

std::uint64_t before_free(std::uint64_t after) {
    return before_bit(after, true) | before_bit(after, false);
}

bool holds(std::uint64_t set, int level_index) {
    return (set >> level_index) & 1;
}

std::size_t table_index(int bits, int level_index, unsigned partial) {
    return (static_cast<std::size_t>(bits) * 64 + static_cast<std::size_t>(level_index)) * 256 +
           partial;
}

// For a byte played twice: entry [j][level][p] tells whether, after j bits of its first playing
// (those bits in p, the earliest in bit 0) at that level, some rest of the byte played to its end
// and then played again lands in `after`.
std::vector<std::uint8_t> pair_table(std::uint64_t after) {
    std::vector<std::uint8_t> ok(9 * 64 * 256, 0);
    for (int level = 0; level < 64; ++level)
        for (unsigned byte = 0; byte < 256; ++byte) {
            int l = level;
            for (int bit = 0; bit < 8; ++bit) l = step(l, (byte >> bit) & 1);
            ok[table_index(8, level, byte)] = holds(after, l);
        }
    for (int bits = 7; bits >= 0; --bits)
        for (int level = 0; level < 64; ++level)
            for (unsigned partial = 0; partial < (1u << bits); ++partial)
                ok[table_index(bits, level, partial)] =
                    ok[table_index(bits + 1, step(level, true), partial | 1u << bits)] ||
                    ok[table_index(bits + 1, step(level, false), partial)];
    return ok;
}

}  // namespace

end_table::end_table(std::span<const std::int32_t> sequence, int level) {
    // Walked from the end, so each period's entries are pushed last first and turned round after.
    const auto push = [this](std::uint64_t mask, role r, std::int32_t table) {
        masks_.push_back(mask);
        roles_.push_back(r);
        pair_.push_back(table);
    };
    std::uint64_t reach = std::uint64_t{1} << (level / 2);
    std::int64_t b = static_cast<std::int64_t>(sequence.size());
    while (b > 0 && reach != all_levels) {
        const std::int32_t index = sequence[static_cast<std::size_t>(b - 1)];
        const bool second =
            index >= 0 && b >= 2 && sequence[static_cast<std::size_t>(b - 2)] == index;
        if (!second) {
            for (int bit = 7; bit >= 0; --bit) {
                push(reach, role::any, -1);
                reach =
                    index < 0 ? before_bit(reach, (neutral_byte >> bit) & 1) : before_free(reach);
            }
            --b;
            continue;
        }
        const auto table = static_cast<std::int32_t>(pair_tables_.size());
        pair_tables_.push_back(pair_table(reach));
        for (int p = 0; p < 16; ++p)
            push(reach, p < 8 ? role::second_playing : role::first_playing, table);
        std::uint64_t before = 0;
        for (int l = 0; l < 64; ++l)
            if (pair_tables_.back()[table_index(0, l, 0)]) before |= std::uint64_t{1} << l;
        reach = before;
        b -= 2;
    }
    assert(holds(reach, level / 2));
    first_ = 8 * b;
    std::reverse(masks_.begin(), masks_.end());
    std::reverse(roles_.begin(), roles_.end());
    std::reverse(pair_.begin(), pair_.end());
}

bool end_table::reachable(std::int64_t period, int level, std::uint64_t history) const {
    if (period < first_) return true;
    const auto at = static_cast<std::size_t>(period - first_);
    const int index = level / 2;
    const int played = static_cast<int>(period % 8) + 1;  // bits of the byte under way
    switch (roles_[at]) {
        case role::any:
            return holds(masks_[at], index);
        case role::first_playing: {
            unsigned partial = 0;
            for (int bit = 0; bit < played; ++bit)
                partial |= static_cast<unsigned>((history >> (played - 1 - bit)) & 1) << bit;
            return pair_tables_[static_cast<std::size_t>(pair_[at])]
                               [table_index(played, index, partial)] != 0;
        }
        case role::second_playing: {
            // Bit i of the byte was played 7 + played - i periods ago in its first playing.
            int l = index;
            for (int bit = played; bit < 8; ++bit) l = step(l, (history >> (7 + played - bit)) & 1);
            return holds(masks_[at], l);
        }
    }
    return false;
}

}  // namespace tonerom
