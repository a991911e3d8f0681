/*
 * Checks the WAV size, header and rate functions against exact message texts and rate indexes.
 * Headers come from synth_wav with no samples, cut or zero-padded to the size of wav_header, so
 * each case varies just the fields it is about. An empty message means the input is accepted.
 */
#include "wav/wav.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tonerom {
namespace {

// A file shorter than the header leaves the remaining bytes zero, and a longer one is cut.
wav_header header_of(const test::bytes& file) {
    wav_header header{};
    std::copy_n(file.begin(), std::min(file.size(), header.size()), header.begin());
    return header;
}

// One channel and 8 bits pass the other header checks, so the rate alone decides the result.
wav_header header_with_rate(std::uint32_t rate) {
    return header_of(test::synth_wav(rate, 1, 8, {}));
}

// 8 MiB less 128 KiB is 8388608 - 131072 = 8257536, the largest size accepted.
TEST(WavSize, LimitIsInclusive) {
    EXPECT_EQ(check_wav_size(8'257'536), "");
    EXPECT_EQ(check_wav_size(8'257'537),
              "WAV File longer than supported limit (8mb minus 128k)...");
    EXPECT_EQ(check_wav_size(0), "");
    EXPECT_NE(check_wav_size(std::int64_t{5} << 30), "");  // past 32 bits is still too long
}

// 257 is 0x0101, with low byte 1, and passes; 258 is 0x0102, with low byte 2, and is refused. Only
// the value 2 is refused: 0 and 4 pass.
TEST(WavHeader, ChannelByteTwoIsStereo) {
    const std::string stereo = "Wave is in Stereo Format...  Not supported yet...";
    struct {
        std::uint16_t channels;
        std::string expected;
    } cases[] = {
        {1, ""},     {0, ""},   {4, ""},
        {2, stereo}, {257, ""}, {258, stereo},  // only the low byte counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_wav_header(header_of(test::synth_wav(8000, c.channels, 8, {}))), c.expected)
            << c.channels;
}

// Unlike the channel count, the whole field is compared: 256 has a low byte of 0 and is still
// refused. The text says 16-bit whatever the actual depth, as for 9 or 24.
TEST(WavHeader, MoreThanEightBitsIsRefused) {
    const std::string sixteen = "Wave is in 16-Bit...  Not supported yet...";
    struct {
        std::uint16_t bits;
        std::string expected;
    } cases[] = {
        {8, ""}, {0, ""}, {4, ""}, {9, sixteen}, {16, sixteen}, {24, sixteen}, {256, sixteen},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_wav_header(header_of(test::synth_wav(8000, 1, c.bits, {}))), c.expected)
            << c.bits;
    // Stereo is tested first.
    EXPECT_EQ(check_wav_header(header_of(test::synth_wav(8000, 2, 16, {}))),
              "Wave is in Stereo Format...  Not supported yet...");
}

// Rates above 32000 are accepted with the top index, 15, and a warning instead of a fatal message.
// The warning gives the rate in rounded thousands, so 37800 reads as 38k.
TEST(WavRate, TableOfRates) {
    const std::string slow = ", and the NES only goes to 32k so it will sound slow...";
    struct {
        std::uint32_t rate;
        int index;
        std::string warning;
    } cases[] = {
        {8000, 6, ""},
        {11025, 9, ""},
        {12000, 10, ""},
        {16000, 12, ""},
        {22050, 13, ""},
        {24000, 14, ""},
        {32000, 15, ""},
        {37800, 15, "Wave is at 38k" + slow},
        {44100, 15, "Wave is at 44k" + slow},
        {48000, 15, "Wave is at 48k" + slow},
    };
    for (const auto& c : cases) {
        const rate_choice choice = select_rate_index(header_with_rate(c.rate));
        EXPECT_EQ(choice.fatal_message, "") << c.rate;
        EXPECT_EQ(choice.dmc_rate_index, c.index) << c.rate;
        EXPECT_EQ(choice.warning_message, c.warning) << c.rate;
        if (!c.warning.empty()) {
            // 14 characters for "Wave is at 44k" and 55 for the shared ending.
            EXPECT_EQ(c.warning.size(), 69u);
        }
    }
}

// The match is exact, so 22000 fails although 22050 is supported. The number is printed as
// unsigned after a leading space, and 73536, which is 65536 + 8000, must not pass as 8000.
TEST(WavRate, OtherRatesAreRefusedWithTheWholeField) {
    struct {
        std::uint32_t rate;
        std::string expected;
    } cases[] = {
        {22000, " 22000: Bitrate not supported..."},
        {50000, " 50000: Bitrate not supported..."},
        {65535, " 65535: Bitrate not supported..."},
        {0, " 0: Bitrate not supported..."},
        {96000, " 96000: Bitrate not supported..."},  // not its low 16 bits, 30464
        {73536, " 73536: Bitrate not supported..."},  // low 16 bits would be 8000
        {4294967295u, " 4294967295: Bitrate not supported..."},
    };
    for (const auto& c : cases) {
        const rate_choice choice = select_rate_index(header_with_rate(c.rate));
        EXPECT_EQ(choice.fatal_message, c.expected);
        EXPECT_EQ(choice.warning_message, "");
    }
}

}  // namespace
}  // namespace tonerom
