#include <gtest/gtest.h>

#include "nes/nes.h"

namespace tonerom {
namespace {

// The fixed plan stated from the DMC's rules, apart from plan.cpp: a chunk is a DMC start value u
// (address $C000 + 64u) and a length value l (16l + 1 bytes, l at most 255). Each window's chunks
// are written as the register values the player gives the DMC: the next chunk starts at the
// highest 64-byte boundary the current one reaches, and a full window's last chunk ends on
// $E000, the byte after the window.
struct chunk {
    int start;   // DMC start value, 64-byte units
    int length;  // DMC length value, 16-byte units
    bool operator==(const chunk&) const = default;
};

// A window's chunks from DMC start value `first` (where a recording starts in it, else 0) to
// unit `end_units`.
std::vector<chunk> window_chunks(int end_units, int first = 0) {
    std::vector<chunk> chunks;
    int start = first;  // in 64-byte units
    while (end_units - 4 * start > 255) {
        const int next = (4 * start + 255) / 4;  // highest boundary within 255 units
        chunks.push_back({start, 4 * (next - start)});
        start = next;
    }
    chunks.push_back({start, end_units - 4 * start});
    return chunks;
}

// The bytes the DMC fetches for those register values, as indices of the stream that starts
// `start` bytes into the stream area (-1: $E000).
std::vector<std::int32_t> fetched_by_registers(std::uint16_t q, int start = 0) {
    std::vector<std::int32_t> fetched;
    const int first = start % 8192 / 64, last_unit = 4 * first + q;
    const int full = last_unit / 512;
    for (int window = 0; window <= full; ++window) {
        const int end = window < full ? 512 : last_unit % 512;
        for (const chunk c : window_chunks(end, window == 0 ? first : 0)) {
            const int address = 0xC000 + 64 * c.start;
            for (int i = 0; i < 16 * c.length + 1; ++i)
                fetched.push_back(
                    address + i == 0xE000 ? -1 : window * 8192 + address + i - 0xC000 - 64 * first);
        }
    }
    return fetched;
}

TEST(FixedPlan, EdgesOfTheChunkRules) {
    // played: 16Q + 1 stream bytes, one repeated byte per boundary inside a window, and per full
    // window two repeats and the neutral byte (8195 bytes).
    struct {
        std::uint16_t q;
        std::int64_t played;
        std::size_t last_window_chunks;
    } cases[] = {
        {0, 1, 1},         // a single byte
        {1, 17, 1},        //
        {255, 4081, 1},    // the longest chunk
        {256, 4098, 2},    // one unit too long for one chunk
        {507, 8114, 2},    // 252 + 255 units: the most two chunks cover
        {508, 8131, 3},    //
        {511, 8179, 3},    // the last unit before a full window
        {512, 8196, 1},    // a full window, then byte 8192 alone
        {1023, 16374, 3},  // a full window and a window one unit short
        {1024, 16391, 1},  // two full windows and one byte
        {65535, 127 * 8195 + 8179, 3},
    };
    for (const auto& c : cases) {
        const std::vector<std::int32_t> sequence = played_sequence(c.q);
        EXPECT_EQ(played_byte_count(c.q), c.played) << c.q;
        EXPECT_EQ(static_cast<std::int64_t>(sequence.size()), c.played) << c.q;
        EXPECT_EQ(sequence, fetched_by_registers(c.q)) << c.q;
        EXPECT_EQ(window_chunks(c.q % 512).size(), c.last_window_chunks) << c.q;
        EXPECT_EQ(sequence.back(), 16 * c.q) << c.q;  // ends on the stream's last byte
    }
    // A full window's chunks as the DMC registers hold them: units [0, 252], [252, 504], [504,
    // 512].
    EXPECT_EQ(window_chunks(512), (std::vector<chunk>{{0, 252}, {63, 252}, {126, 8}}));
}

TEST(FixedPlan, FromEveryPlaceInAWindow) {
    // Every 64-byte place a recording can start on, with lengths that end it at each chunk rule's
    // edges counted from that place and from the window's start.
    for (int start = 0; start < 8192; start += 64) {
        const int first_unit = start / 16;
        std::vector<int> qs = {0, 1, 255, 256, 507, 508, 1024, 4000};
        for (const int end : {255, 256, 507, 508, 511, 512, 513, 1024, 1025})
            if (end >= first_unit) qs.push_back(end - first_unit);
        for (const int q : qs) {
            const auto q16 = static_cast<std::uint16_t>(q);
            const std::vector<std::int32_t> sequence = played_sequence(q16, start);
            EXPECT_EQ(sequence, fetched_by_registers(q16, start)) << start << " " << q;
            EXPECT_EQ(played_byte_count(q16, start), std::ssize(sequence)) << start << " " << q;
            ASSERT_FALSE(sequence.empty());
            EXPECT_EQ(sequence.front(), 0) << start << " " << q;
            EXPECT_EQ(sequence.back(), 16 * q) << start << " " << q;
            // Only the place in its window matters.
            EXPECT_EQ(played_sequence(q16, start + 3 * 8192), sequence) << start << " " << q;
        }
    }
    // From offset 64 a window's chunks end on $E000 as from 0: [4, 256], [256, 508], [508, 512];
    // from 128 two suffice.
    EXPECT_EQ(window_chunks(512, 1), (std::vector<chunk>{{1, 252}, {64, 252}, {127, 4}}));
    EXPECT_EQ(window_chunks(512, 2), (std::vector<chunk>{{2, 252}, {65, 252}}));
    // A stream from the last place in a window plays 4 units there, the neutral byte, then the
    // next window from its start: bytes 0-63, $E000, 64 on.
    const std::vector<std::int32_t> late = played_sequence(4, 8128);
    ASSERT_EQ(late.size(), 66u);
    EXPECT_EQ(late[63], 63);
    EXPECT_EQ(late[64], -1);
    EXPECT_EQ(late[65], 64);
    EXPECT_EQ(played_levels(std::vector<std::uint8_t>(65, 0xAA), 4, 8128).size(), 8u * 66);
}

TEST(Packing, EachOnTheNextBoundary) {
    struct {
        std::vector<std::int64_t> periods;
        std::vector<stream_place> places;
    } cases[] = {
        {{8}, {{0, 0}}},                                     // one byte
        {{8, 8, 8}, {{0, 0}, {64, 0}, {128, 0}}},            // 63 bytes apart after each one
        {{8 * 49, 8 * 65, 8}, {{0, 3}, {64, 4}, {192, 0}}},  // 49 bytes, then 65: 63 bytes lost
        // 4081 bytes each, the longest chunk, at 0, 4096 (one chunk to $E000) and 8192.
        {{8 * 4081, 8 * 4081, 8 * 4081}, {{0, 255}, {4096, 255}, {8192, 255}}},
        // A recording over a window's end plays the neutral byte: its Q counts from its place.
        {{8 * 8192, 8 * 8192}, {{0, 512}, {8256, 512}}},
    };
    for (const auto& c : cases) {
        const auto places = pack_streams(c.periods);
        ASSERT_TRUE(places.has_value());
        EXPECT_EQ(*places, c.places) << c.periods.size();
    }
    // Any set: each start 64-byte aligned, at most its predecessor's stream plus 63 bytes on, each
    // stream the shortest that lasts its periods from there.
    std::vector<std::int64_t> periods;
    for (int i = 0; i < 64; ++i) periods.push_back(8 * (1 + (i * 7919) % 20000));
    const auto places = pack_streams(periods);
    ASSERT_TRUE(places.has_value());
    for (std::size_t i = 0; i < places->size(); ++i) {
        const stream_place p = (*places)[i];
        EXPECT_EQ(p.start % 64, 0) << i;
        EXPECT_EQ(q_for_periods(periods[i], p.start), p.q) << i;
        if (i > 0) {
            EXPECT_GE(p.start, (*places)[i - 1].end()) << i;
            EXPECT_LE(p.start, (*places)[i - 1].end() + 63) << i;
        }
    }
    const std::vector<std::int64_t> too_long = {8, 8 * played_byte_count(65535, 64) + 1};
    EXPECT_EQ(pack_streams(too_long), std::nullopt);
}

TEST(Packing, ImageSizeHoldsTheSetAndThePlayer) {
    // Four recordings of 4081 bytes end at 16369, within the two stream banks of the smallest
    // image; a fifth needs the next size.
    const std::vector<std::int64_t> four(4, 8 * 4081), five(5, 8 * 4081);
    EXPECT_EQ(pack_streams(four)->back().end(), 3 * 4096 + 4081);
    EXPECT_EQ(prg_bank_count(pack_streams(four)->back().end()), 2);
    EXPECT_EQ(prg_bank_count(pack_streams(five)->back().end()), 4);
}

TEST(FixedPlan, QForPlayingTime) {
    // 8 periods a played byte; the smallest Q lasting at least that long.
    for (const std::uint16_t q : {0, 1, 255, 256, 507, 508, 511, 512, 1023, 1024, 65535}) {
        const std::int64_t periods = 8 * played_byte_count(q);
        EXPECT_EQ(q_for_periods(periods), q) << q;
        EXPECT_EQ(q_for_periods(periods - 7), q) << q;  // part of the last byte
        if (q < 65535) {
            EXPECT_EQ(q_for_periods(periods + 1), q + 1) << q;
        }
    }
    EXPECT_EQ(q_for_periods(0), 0);
    EXPECT_EQ(q_for_periods(8 * played_byte_count(65535) + 1), std::nullopt);
}

TEST(FixedPlan, LargestQForEachBoard) {
    // 64 banks of 16 KiB hold a stream of 63 x 16 KiB = 1,032,192 bytes, 32 banks 507,904: the
    // largest 16Q + 1 within those.
    EXPECT_EQ(largest_q(board::mapper17), 64511);
    EXPECT_EQ(largest_q(board::mmc3), 31743);
    EXPECT_EQ(prg_bank_count(16 * 31743 + 1), 32);
    EXPECT_EQ(prg_bank_count(16 * 31744 + 1), 64);
}

TEST(FixedPlan, LevelsStartMidScaleAndStayInRange) {
    // All ones climb from 64 by 2 a period and stop at 126; all zeros fall to 0. Q = 512 plays
    // the neutral byte $55 after byte 8191: up, down, up, ... (bit 0 first).
    const std::vector<std::uint8_t> ones(17, 0xFF), zeros(17, 0x00);
    const std::vector<std::uint8_t> up = played_levels(ones, 1), down = played_levels(zeros, 1);
    ASSERT_EQ(up.size(), 8u * 17);
    ASSERT_EQ(down.size(), 8u * 17);
    for (std::size_t i = 0; i < up.size(); ++i) {
        EXPECT_EQ(up[i], std::min<int>(64 + 2 * (static_cast<int>(i) + 1), 126)) << i;
        EXPECT_EQ(down[i], std::max<int>(64 - 2 * (static_cast<int>(i) + 1), 0)) << i;
    }
    const std::vector<std::uint8_t> silence(16 * 512 + 1, 0xAA);  // 0, 1, 0, 1: level 64, 62, 64
    const std::vector<std::uint8_t> levels = played_levels(silence, 512);
    const std::size_t neutral = 8 * (8192 + 2);  // after the stream's 8192 bytes and two repeats
    ASSERT_EQ(levels.size(), 8u * 8196);
    EXPECT_EQ(std::vector<std::uint8_t>(levels.begin() + neutral - 2, levels.begin() + neutral + 4),
              (std::vector<std::uint8_t>{62, 64, 66, 64, 66, 64}));
}

TEST(Title, TextInThePlayersFont) {
    struct {
        const char* title;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"   ", ""},                                 // nothing to show: "TONEROM"
        {"tada", "TADA"},                            // upper-cased
        {"Boom_2!", "BOOM 2!"},                      // '_' as a blank
        {"a.b:c-d", "A.B:C-D"},                      // the font's punctuation kept
        {"x(y),z", "X-Y--Z"},                        // characters the font lacks
        {"caf\xC3\xA9 ol\xE2\x82\xAC", "CAFE OL-"},  // folded; one '-' for a sign it lacks
        {"\xC3\x89ric M\xC3\xBCller", "ERIC MULLER"},
        {"Stra\xC3\x9F"
         "e \xC5\x92uvre \xC3\x86",
         "STRASSE OEUVRE AE"},  // two letters
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "LODZ"},                                         // Latin Extended-A
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "---"},  // one '-' a character
        {"a\xFF\xC3z\x80", "A--Z-"},                      // bytes of no whole UTF-8 sequence
        {"  pad\tme  ", "PAD ME"},                        // blanks at the ends dropped
        {"abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},  // 28
        {"abcdefghijklmnopqrstuvwxyz a b", "ABCDEFGHIJKLMNOPQRSTUVWXYZ A"},
        {"abcdefghijklmnopqrstuvwxyz  b", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},  // cut, then trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(title_text(c.title), c.shown) << c.title;
}

}  // namespace
}  // namespace tonerom
