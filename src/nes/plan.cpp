// The fixed plan: the order the player plays a stream's bytes in from any 64-byte place in its
// window, the levels that plays, and the places of several streams packed in one image.
#include <algorithm>
#include <cassert>

#include "dmc/facts.h"
#include "nes/nes.h"

namespace tonerom {

namespace {

// The player takes the highest boundary its range allows: 64-byte units 63, then 126.
constexpr long first_boundary_units = plan_step_units;
constexpr long second_boundary_units = 2 * plan_step_units;

// Appends the bytes of one DMC chunk from 16-byte unit `from` to `to` of window `window`, both
// ends included; the byte just past a window is the neutral byte.
void append_chunk(std::vector<std::int32_t>& played, std::int64_t window, long from, long to) {
    for (long offset = 16 * from; offset <= 16 * to; ++offset)
        played.push_back(offset == window_bytes
                             ? -1
                             : static_cast<std::int32_t>(window * window_bytes + offset));
}

// A window played from unit `from` (0, or where a recording starts in its first window, a
// multiple of 4) to unit `end` (512 for a full one, whose last chunk plays the neutral byte)
// takes one chunk up to 255 units, two up to 507, three above: a chunk lasts at most 255 units,
// and each boundary is the highest 64-byte boundary the chunk before it reaches.
void append_window(std::vector<std::int32_t>& played, std::int64_t window, long from, long end) {
    if (end - from <= 255) {
        append_chunk(played, window, from, end);
    } else if (end - from <= 507) {
        append_chunk(played, window, from, from + first_boundary_units);
        append_chunk(played, window, from + first_boundary_units, end);
    } else {
        append_chunk(played, window, from, from + first_boundary_units);
        append_chunk(played, window, from + first_boundary_units, from + second_boundary_units);
        append_chunk(played, window, from + second_boundary_units, end);
    }
}

// Where a stream of 16Q + 1 bytes lies in the windows: its first unit in the first window, and
// its last unit counted from that window's start.
struct placing {
    long first_unit;
    std::int64_t last_unit;
};

placing placing_of(std::uint16_t q, std::int64_t start) {
    const long first = static_cast<long>(start % window_bytes / 16);
    return {first, first + std::int64_t{q}};
}

// The chunks' span in units (`from` to `end`) to the bytes they play: one per unit and the first
// byte, and one more per inner boundary.
std::int64_t window_played_count(long from, long end) {
    const long span = end - from;
    return 16 * std::int64_t{span} + 1 + (span <= 255 ? 0 : span <= 507 ? 1 : 2);
}

}  // namespace

std::vector<std::int32_t> played_sequence(std::uint16_t q, std::int64_t start) {
    assert(start >= 0 && start % stream_alignment == 0);
    std::vector<std::int32_t> played;
    played.reserve(static_cast<std::size_t>(played_byte_count(q, start)));
    const placing p = placing_of(q, start);
    const std::int64_t full_windows = p.last_unit / window_units;
    for (std::int64_t window = 0; window <= full_windows; ++window)
        append_window(played, window, window == 0 ? p.first_unit : 0,
                      window < full_windows ? window_units : p.last_unit % window_units);
    // Stream indices count from the recording's first byte.
    for (std::int32_t& index : played)
        if (index >= 0) index -= static_cast<std::int32_t>(16 * p.first_unit);
    return played;
}

std::int64_t played_byte_count(std::uint16_t q, std::int64_t start) {
    const placing p = placing_of(q, start);
    const std::int64_t full_windows = p.last_unit / window_units;
    if (full_windows == 0) return window_played_count(p.first_unit, static_cast<long>(p.last_unit));
    return window_played_count(p.first_unit, window_units) +
           (full_windows - 1) * window_played_count(0, window_units) +
           window_played_count(0, static_cast<long>(p.last_unit % window_units));
}

std::optional<std::uint16_t> q_for_periods(std::int64_t periods, std::int64_t start) {
    std::uint32_t low = 0, high = 65535;
    if (8 * played_byte_count(65535, start) < periods) return std::nullopt;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (8 * played_byte_count(static_cast<std::uint16_t>(middle), start) >= periods)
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
    for (int bit = 0; bit < 8; ++bit)
        levels.push_back(static_cast<std::uint8_t>(level = next_level(level, (byte >> bit) & 1)));
    return level;
}

}  // namespace

std::vector<std::uint8_t> played_bytes(std::span<const std::uint8_t> stream, std::uint16_t q,
                                       std::int64_t start) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(played_byte_count(q, start)));
    for (const std::int32_t index : played_sequence(q, start))
        bytes.push_back(index < 0 ? neutral_byte : stream[static_cast<std::size_t>(index)]);
    return bytes;
}

std::vector<std::uint8_t> played_levels(std::span<const std::uint8_t> stream, std::uint16_t q,
                                        std::int64_t start) {
    return played_levels(played_sequence(q, start), stream, player_start_level);
}

std::vector<std::uint8_t> played_levels(std::span<const std::int32_t> sequence,
                                        std::span<const std::uint8_t> bytes, int level) {
    std::vector<std::uint8_t> levels;
    levels.reserve(8 * sequence.size());
    for (const std::int32_t index : sequence)
        level = play_byte(index < 0 ? neutral_byte : bytes[static_cast<std::size_t>(index)], level,
                          levels);
    return levels;
}

std::vector<std::uint8_t> one_start_levels(std::span<const std::uint8_t> bytes, int level) {
    std::vector<std::uint8_t> levels;
    levels.reserve(8 * bytes.size());
    for (const std::uint8_t byte : bytes) level = play_byte(byte, level, levels);
    return levels;
}

std::optional<std::vector<stream_place>> pack_streams(std::span<const std::int64_t> periods) {
    std::vector<stream_place> places;
    std::int64_t start = 0;
    for (const std::int64_t length : periods) {
        const std::optional<std::uint16_t> q = q_for_periods(length, start);
        if (!q) return std::nullopt;
        places.push_back({start, *q});
        start = next_stream_start(places.back().end());
    }
    return places;
}

long most_banks(board kind) {
    return kind == board::mmc3 ? 32 : 64;
}

std::uint16_t largest_q(board kind) {
    long q = 65535;
    while (q > 0 && prg_bank_count(16 * std::int64_t{q} + 1) > most_banks(kind)) --q;
    return static_cast<std::uint16_t>(q);
}

}  // namespace tonerom
