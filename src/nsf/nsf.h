// The NSF room: the recordings of a run as the tracks of an NSF, the form NES music is played and
// shared in: BASE.nsf (NSF 1, which every NSF player reads) and BASE.nsfe (NSFe, with each track's
// title and length). Each track plays its recording's bytes through the DMC, whole and gapless,
// as the console plays them from an image. Sizes are in bytes, banks are NSF banks of 4 KiB,
// times are in CPU cycles unless named otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"

namespace tonerom {

// The data is 4 KiB banks from the load address, bank numbers 8-bit: 1 MiB at most.
constexpr std::int64_t nsf_bank_bytes = 4096;
constexpr int nsf_most_banks = 256;
constexpr std::int64_t nsf_load_address = 0x8000;
// Bank 0 holds the player (linked at the load address) and its tables, and is mapped again at
// $E000, where its first byte, 0, is the silent byte the DMC loops on after a track.
constexpr std::int64_t nsf_init_address = 0x8001;
constexpr std::int64_t nsf_play_address = 0x8004;
constexpr std::int64_t nsf_silence_address = 0xE000;
constexpr std::int64_t nsf_player_most_bytes = 0x800;
// The player's tables in bank 0. Per chunk n (0 to 255): its bank, its DMC length value (16L + 1
// bytes), and the PLAY calls from the event before it to the one that arms it (low, high byte).
// Per track t (0 to 63): its first and last chunk, the PLAY calls from its last chunk's event to
// the one that arms the silent byte (low, high), and its DMC rate index.
constexpr std::int64_t nsf_chunk_bank_offset = 0x800;
constexpr std::int64_t nsf_chunk_length_offset = 0x900;
constexpr std::int64_t nsf_chunk_wait_low_offset = 0xA00;
constexpr std::int64_t nsf_chunk_wait_high_offset = 0xB00;
constexpr std::int64_t nsf_track_first_offset = 0xC00;
constexpr std::int64_t nsf_track_last_offset = 0xC40;
constexpr std::int64_t nsf_track_end_low_offset = 0xC80;
constexpr std::int64_t nsf_track_end_high_offset = 0xCC0;
constexpr std::int64_t nsf_track_rate_offset = 0xD00;
constexpr int nsf_most_tracks = 64;
// The period of PLAY the header names, in µs: what NSF players take for the NTSC frame rate.
constexpr int nsf_play_period_us = 16639;
// Each chunk is one bank played from its start: 16 x 255 + 1 bytes of a full one.
constexpr std::int64_t nsf_chunk_bytes = 4081;
// A track's last chunk is at least this long, so that a PLAY call lands well inside it.
constexpr std::int64_t nsf_shortest_last_chunk = 513;

// PLAY is counted on once a video frame, which is this many CPU cycles on NTSC.
constexpr double nsf_frame_cycles = 29780.5;
// The rise from level 0 at a track's start and the fall back to it at its end last this long.
constexpr double nsf_ramp_seconds = 0.030;

// The bytes one track's chunks play, in order: a rise from level 0 to `player_start_level`, then
// `played` (the bytes the console plays of a stream, as an image plays them), then a fall back to
// level 0 and zeros to the end of its last chunk, which is at least `nsf_shortest_last_chunk`
// long.
std::vector<std::uint8_t> track_bytes(std::span<const std::uint8_t> played, int rate_index);

// The length of `track_bytes` for `played` bytes.
std::int64_t track_byte_count(std::int64_t played, int rate_index);

// A track's chunks and what its player table says of them.
struct nsf_chunk {
    std::uint8_t bank = 0;
    std::uint8_t length_value = 0;  // the DMC's: 16 x value + 1 bytes
    std::uint16_t wait = 0;         // PLAY calls from the event before this chunk's
};
struct nsf_track_plan {
    int first_chunk = 0;
    int last_chunk = 0;
    std::uint16_t end_wait = 0;  // PLAY calls from the last chunk's event to the silence's
    int rate_index = 15;
    std::int64_t milliseconds = 0;  // from the first PLAY call to the end of the fall
};
struct nsf_plan {
    std::vector<nsf_chunk> chunks;
    std::vector<nsf_track_plan> tracks;
    long banks = 1;  // bank 0 and every chunk's
};

// The chunks of tracks that play `played_counts` bytes of their streams each (their
// `track_bytes`), each chunk a bank of its own after bank 0, in order, and each armed by the PLAY
// call nearest the middle of the chunk before it. Its `banks` may pass `nsf_most_banks`: the
// caller refuses such a set.
nsf_plan plan_nsf(std::span<const std::int64_t> played_counts, int rate_index);

// When chunk `n` (0-based in its track; the count of its chunks for the silent byte) of track
// `track` may be armed, and when it is: after the DMC has taken the chunk before it, before it
// takes this one. In CPU cycles from the PLAY call that starts the track's DMC.
struct arming_times {
    double from = 0, to = 0;  // the span
    double at = 0;            // the PLAY call that arms it
};
arming_times arming_of(const nsf_plan& plan, int track, int n);

// What the NSF files say besides their tracks: the header's title, artist and copyright, and
// each track's title (NSFe).
struct nsf_names {
    std::string title, artist, copyright;
    std::vector<std::string> track_titles;
};

// The NSF 1 header of `plan` (0x80 bytes): NTSC, no expansion chips, bank switching on.
// A text longer than its field's 31 bytes is cut on a character boundary.
std::array<std::uint8_t, 128> nsf_header(const nsf_plan& plan, const nsf_names& names);

// The data of both files: bank 0 (the `player`, its tables) and each chunk's bank.
std::vector<std::uint8_t> nsf_data(const nsf_plan& plan, std::span<const std::uint8_t> player,
                                   std::span<const std::vector<std::uint8_t>> tracks);

// Writes `base` + ".nsf" and `base` + ".nsfe" (on channel 2), a track for each of `played` (the
// bytes the console plays of each stream, from `player_start_level`), played by `player` (the
// NSF player's code, at most `nsf_player_most_bytes`). The caller has checked that the plan's
// banks fit. Returns how many banks the data has.
long write_nsf_files(file_channels& files, const std::string& base, const nsf_names& names,
                     std::span<const std::vector<std::uint8_t>> played, int rate_index,
                     std::span<const std::uint8_t> player);

}  // namespace tonerom
