#include <algorithm>

#include "nes/nes.h"

namespace tonerom {

namespace {

constexpr long window_units = 512;  // 16-byte units in an 8 KiB window
constexpr long window_bytes = 8192;
// The player takes the highest boundary its range allows: 64-byte units 63, then 126.
constexpr long first_boundary_units = plan_step_units;
constexpr long second_boundary_units = 2 * plan_step_units;

// Appends the bytes of one DMC chunk from 16-byte unit `from` to `to` of window `window`, both
// ends included; the byte just past a window is the neutral byte.
void append_chunk(std::vector<std::int32_t>& played, long window, long from, long to) {
    for (long offset = 16 * from; offset <= 16 * to; ++offset)
        played.push_back(offset == window_bytes
                             ? -1
                             : static_cast<std::int32_t>(window * window_bytes + offset));
}

// A window that ends at unit `end` (512 for a full one, whose last chunk plays the neutral byte)
// takes one chunk up to 255 units, two up to 507, three above: a chunk lasts at most 255 units.
void append_window(std::vector<std::int32_t>& played, long window, long end) {
    if (end <= 255) {
        append_chunk(played, window, 0, end);
    } else if (end <= 507) {
        append_chunk(played, window, 0, first_boundary_units);
        append_chunk(played, window, first_boundary_units, end);
    } else {
        append_chunk(played, window, 0, first_boundary_units);
        append_chunk(played, window, first_boundary_units, second_boundary_units);
        append_chunk(played, window, second_boundary_units, end);
    }
}

}  // namespace

std::vector<std::int32_t> played_sequence(std::uint16_t q) {
    std::vector<std::int32_t> played;
    played.reserve(static_cast<std::size_t>(played_byte_count(q)));
    const long full_windows = q / window_units;
    for (long window = 0; window < full_windows; ++window)
        append_window(played, window, window_units);
    append_window(played, full_windows, q % window_units);
    return played;
}

std::int64_t played_byte_count(std::uint16_t q) {
    const long end = q % window_units;
    const long boundaries = end <= 255 ? 0 : end <= 507 ? 1 : 2;
    // A full window plays its 8192 bytes, two boundary bytes again and the neutral byte.
    return std::int64_t{q / window_units} * (window_bytes + 3) + 16 * end + 1 + boundaries;
}

std::optional<std::uint16_t> q_for_periods(std::int64_t periods) {
    std::uint32_t low = 0, high = 65535;
    if (8 * played_byte_count(65535) < periods) return std::nullopt;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (8 * played_byte_count(static_cast<std::uint16_t>(middle)) >= periods)
            high = middle;
        else
            low = middle + 1;
    }
    return static_cast<std::uint16_t>(low);
}

namespace {

// Appends the level after each bit of `byte`, lowest bit first, from `level`, and returns the
// last.
int play_byte(std::uint8_t byte, int level, std::vector<std::uint8_t>& levels) {
    for (int bit = 0; bit < 8; ++bit) {
        // A step that would leave 0 to 127 is not taken.
        if ((byte >> bit) & 1) {
            if (level <= 125) level += 2;
        } else if (level >= 2) {
            level -= 2;
        }
        levels.push_back(static_cast<std::uint8_t>(level));
    }
    return level;
}

}  // namespace

std::vector<std::uint8_t> played_levels(std::span<const std::uint8_t> stream, std::uint16_t q) {
    std::vector<std::uint8_t> levels;
    levels.reserve(static_cast<std::size_t>(8 * played_byte_count(q)));
    int level = player_start_level;
    for (const std::int32_t index : played_sequence(q))
        level = play_byte(index < 0 ? neutral_byte : stream[static_cast<std::size_t>(index)],
                          level, levels);
    return levels;
}

std::vector<std::uint8_t> one_start_levels(std::span<const std::uint8_t> bytes, int level) {
    std::vector<std::uint8_t> levels;
    levels.reserve(8 * bytes.size());
    for (const std::uint8_t byte : bytes) level = play_byte(byte, level, levels);
    return levels;
}

std::uint16_t largest_q(board kind) {
    const long most_banks = kind == board::mmc3 ? 32 : 64;
    long q = 65535;
    while (q > 0 && prg_bank_count(16 * std::int64_t{q} + 1) > most_banks) --q;
    return static_cast<std::uint16_t>(q);
}

}  // namespace tonerom
