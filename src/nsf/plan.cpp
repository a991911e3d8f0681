// A track's bytes and the plan of its chunks: the bank each plays from, and the PLAY call that arms
// each, counted in frames so that every NSF player's PLAY rate keeps it inside its chunk.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "dmc/facts.h"
#include "nes/nes.h"
#include "nsf/nsf.h"

namespace tonerom {
namespace {

// Each is played lowest bit first; each bit steps the level by 2. A rise byte steps up first, so
// that from level 0 it is taken whole (+4); a fall byte steps up before it steps down, so that it
// ends on 0 from 0 or 2 as from anywhere else (-4).
constexpr std::uint8_t rise_byte = 0x57;          // 1 1 1 0 1 0 1 0: +4
constexpr std::uint8_t hold_byte = neutral_byte;  // 1 0 1 0 1 0 1 0: back where it was
constexpr std::uint8_t fall_byte = 0x15;          // 1 0 1 0 1 0 0 0: -4
constexpr std::uint8_t silent_byte = 0x00;        // at level 0 no step down is taken
constexpr int ramp_step = 4;
static_assert(player_start_level % ramp_step == 0, "the rise ends on the start level");

// The bytes of each ramp: its time, and at least one a step of the highest level.
std::int64_t ramp_bytes(int rate_index) {
    const double bytes_a_second = dmc_rate_hz(rate_index) / 8;
    return std::max<std::int64_t>((dmc_top_level + 1) / ramp_step,
                                  std::llround(std::ceil(nsf_ramp_seconds * bytes_a_second)));
}

// `steps` bytes `step` spread evenly among `length` hold bytes.
void append_ramp(std::vector<std::uint8_t>& bytes, std::int64_t length, std::int64_t steps,
                 std::uint8_t step) {
    for (std::int64_t i = 0; i < length; ++i)
        bytes.push_back((i + 1) * steps / length > i * steps / length ? step : hold_byte);
}

int level_after(std::uint8_t byte, int level) {
    for (int bit = 0; bit < 8; ++bit) level = next_level(level, (byte >> bit) & 1);
    return level;
}

// The fall from `level` to rest: `length` bytes, a fall byte spread evenly among them for every
// 4 levels, and silent bytes from rest on, where a hold byte would step between 0 and 2.
void append_fall(std::vector<std::uint8_t>& bytes, std::int64_t length, int level) {
    const std::int64_t steps = (level + ramp_step - 1) / ramp_step;
    for (std::int64_t i = 0; i < length; ++i) {
        const std::uint8_t byte = level == 0                                      ? silent_byte
                                  : (i + 1) * steps / length > i * steps / length ? fall_byte
                                                                                  : hold_byte;
        bytes.push_back(byte);
        level = level_after(byte, level);
    }
}

// The last chunk of a track of `length` bytes, padded to a DMC length and the shortest one.
std::int64_t last_chunk_bytes(std::int64_t length) {
    const std::int64_t left = length - (length - 1) / nsf_chunk_bytes * nsf_chunk_bytes;
    const std::int64_t units = std::max((left - 1 + 15) / 16, (nsf_shortest_last_chunk - 1) / 16);
    return 16 * units + 1;
}

std::int64_t cpu_cycles_a_byte(int rate_index) {
    return 8 * std::int64_t{dmc_period_cycles[static_cast<std::size_t>(rate_index)]};
}

// The span in which the chunk that begins `to` bytes into its track, after one that begins `from`
// bytes in, is armed: the DMC takes a chunk's address and length when it fetches the last byte of
// the chunk before, about two bytes before that chunk ends.
arming_times span_between(std::int64_t from, std::int64_t to, int rate_index) {
    const double byte = static_cast<double>(cpu_cycles_a_byte(rate_index));
    arming_times times{static_cast<double>(from - 2) * byte, static_cast<double>(to - 2) * byte};
    times.at = std::round((times.from + times.to) / 2 / nsf_frame_cycles) * nsf_frame_cycles;
    return times;
}

std::int64_t frame_of(const arming_times& times) {
    return std::llround(times.at / nsf_frame_cycles);
}

// The plan of one track of `length` bytes: its chunks, one a bank, appended to the plan's.
nsf_track_plan plan_track(nsf_plan& plan, std::int64_t length, int rate_index) {
    nsf_track_plan track;
    track.rate_index = rate_index;
    track.first_chunk = static_cast<int>(plan.chunks.size());
    std::int64_t start = 0, before = 0, armed_frame = 0;
    for (std::int64_t left = length; left > 0; before = start, start += nsf_chunk_bytes) {
        const std::int64_t bytes = std::min(left, nsf_chunk_bytes);
        nsf_chunk& chunk = plan.chunks.emplace_back();
        chunk.bank = static_cast<std::uint8_t>(plan.banks++);
        chunk.length_value = static_cast<std::uint8_t>((bytes - 1) / 16);
        if (start > 0) {
            const std::int64_t frame = frame_of(span_between(before, start, rate_index));
            chunk.wait = static_cast<std::uint16_t>(frame - armed_frame);
            armed_frame = frame;
        }
        left -= bytes;
    }
    track.last_chunk = static_cast<int>(plan.chunks.size()) - 1;
    const std::int64_t end_frame = frame_of(span_between(before, length, rate_index));
    track.end_wait = static_cast<std::uint16_t>(end_frame - armed_frame);
    return track;
}

}  // namespace

std::int64_t track_byte_count(std::int64_t played, int rate_index) {
    const std::int64_t length = 2 * ramp_bytes(rate_index) + played;
    return (length - 1) / nsf_chunk_bytes * nsf_chunk_bytes + last_chunk_bytes(length);
}

std::vector<std::uint8_t> track_bytes(std::span<const std::uint8_t> played, int rate_index) {
    std::vector<std::uint8_t> bytes;
    const std::int64_t length = track_byte_count(std::ssize(played), rate_index);
    bytes.reserve(static_cast<std::size_t>(length));
    const std::int64_t ramp = ramp_bytes(rate_index);
    append_ramp(bytes, ramp, player_start_level / ramp_step, rise_byte);
    bytes.insert(bytes.end(), played.begin(), played.end());
    int level = player_start_level;
    for (const std::uint8_t byte : played) level = level_after(byte, level);
    append_fall(bytes, ramp, level);
    bytes.resize(static_cast<std::size_t>(length), silent_byte);
    return bytes;
}

nsf_plan plan_nsf(std::span<const std::int64_t> played_counts, int rate_index) {
    nsf_plan plan;
    for (const std::int64_t played : played_counts) {
        nsf_track_plan& track = plan.tracks.emplace_back(
            plan_track(plan, track_byte_count(played, rate_index), rate_index));
        const double sounding = static_cast<double>(2 * ramp_bytes(rate_index) + played);
        track.milliseconds = std::llround(std::ceil(
            sounding * static_cast<double>(cpu_cycles_a_byte(rate_index)) * 1000 / ntsc_cpu_hz));
    }
    return plan;
}

arming_times arming_of(const nsf_plan& plan, int track, int n) {
    const nsf_track_plan& t = plan.tracks[static_cast<std::size_t>(track)];
    assert(n >= 1 && n <= t.last_chunk - t.first_chunk + 1);
    std::int64_t start = 0, before = 0, frame = 0;
    for (int i = 0; i < n; ++i) {
        const nsf_chunk& chunk = plan.chunks[static_cast<std::size_t>(t.first_chunk + i)];
        before = start;
        start += 16 * std::int64_t{chunk.length_value} + 1;
        frame += chunk.wait;
    }
    arming_times times = span_between(before, start, t.rate_index);
    const bool silence = n == t.last_chunk - t.first_chunk + 1;
    frame += silence ? t.end_wait : plan.chunks[static_cast<std::size_t>(t.first_chunk + n)].wait;
    times.at = static_cast<double>(frame) * nsf_frame_cycles;
    return times;
}

}  // namespace tonerom
