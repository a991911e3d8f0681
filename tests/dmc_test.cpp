// The classic run's delta encoder (src/dmc): a worked example, the encoding rules on every small
// step and on sound, block splits, the sample-length bytes, and the DMC rate nearest a frequency.
#include "dmc/dmc.h"

#include <gtest/gtest.h>

#include <random>

#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

// The encoding rules taken one delta at a time: a rise of 2 or more is a 1, a fall of 2 or more
// a 0, and anything closer takes the alternating bit, which then flips.
bytes reference_encode(const bytes& samples, bool& alternating) {
    bytes out;
    for (std::size_t g = 0; g + 8 < samples.size(); g += 8) {
        std::uint8_t byte = 0;
        for (int n = 0; n < 8; ++n) {
            const int prev = samples[g + n];
            const int cur = samples[g + n + 1];
            bool bit;
            if (cur > prev + 1) {
                bit = true;
            } else if (cur < prev - 1) {
                bit = false;
            } else {
                bit = alternating;
                alternating = !alternating;
            }
            byte |= static_cast<std::uint8_t>(bit << n);
        }
        out.push_back(byte);
    }
    return out;
}

// The DMC playing bytes: lowest bit first, a 1 adds 2 to the 7-bit level and a 0 takes 2 away,
// a step that would leave 0..127 is not taken.
std::vector<int> dmc_levels(const bytes& stream, int level) {
    std::vector<int> levels;
    for (std::uint8_t byte : stream)
        for (int n = 0; n < 8; ++n) {
            if (byte >> n & 1) {
                if (level <= 125) level += 2;
            } else if (level >= 2) {
                level -= 2;
            }
            levels.push_back(level);
        }
    return levels;
}

bytes encode_all(const bytes& buffer, bool alternating = false) {
    delta_encoder encoder;
    encoder.set_alternating_bit(alternating);
    bytes out(buffer.size() / 8);
    out.resize(encoder.encode_buffer(buffer, out.data()));
    return out;
}

TEST(Encoder, WorkedExample) {
    const bytes samples = {128, 131, 131, 130, 127, 127, 128, 140, 100};
    delta_encoder encoder;
    std::uint8_t out;
    ASSERT_EQ(encoder.encode_buffer(samples, &out), 1u);
    EXPECT_EQ(out, 0x65);
    EXPECT_FALSE(encoder.alternating_bit());
    encoder.set_alternating_bit(true);
    encoder.encode_buffer(samples, &out);
    EXPECT_EQ(out, 0x53);
    EXPECT_TRUE(encoder.alternating_bit());
}

TEST(Encoder, MatchesTheRulesOnEverySmallStepAndOnSound) {
    std::mt19937 random(7);
    // Steps of -3..3 around a wandering level hit every rule and every boundary between them.
    bytes steps(8 * 4096 + 1);
    int level = 128;
    for (auto& s : steps) {
        level = std::clamp(level + static_cast<int>(random() % 7) - 3, 0, 255);
        s = static_cast<std::uint8_t>(level);
    }
    bytes sound = test::audio_like_samples(8 * 5000 + 1, 3);
    for (const bytes* input : {&steps, &sound})
        for (bool start : {false, true}) {
            bool alternating = start;
            const bytes expected = reference_encode(*input, alternating);
            delta_encoder encoder;
            encoder.set_alternating_bit(start);
            bytes out(input->size() / 8);
            encoder.encode_buffer(*input, out.data());
            EXPECT_EQ(out, expected);
            EXPECT_EQ(encoder.alternating_bit(), alternating);
        }
}

TEST(Encoder, EveryLengthAndStartMatchesTheRules) {
    // The encoder takes the buffer 64 steps at a time and the rest one step at a time: lengths
    // on both sides of each multiple of 64 steps, at every start within 16 bytes, with samples
    // at both ends of the byte range where differences saturate.
    std::mt19937 random(11);
    const std::uint8_t levels[] = {0, 1, 2, 3, 126, 127, 128, 129, 252, 253, 254, 255};
    bytes pool(16 + 8 * 200 + 1);
    for (auto& s : pool) s = levels[random() % std::size(levels)];
    std::vector<std::size_t> lengths;
    for (std::size_t k = 0; k <= 40; ++k) lengths.push_back(k);
    for (std::size_t k : {55, 56, 57, 63, 64, 65, 71, 72, 73, 127, 128, 129, 200})
        lengths.push_back(k);
    for (std::size_t k : lengths)
        for (std::size_t start = 0; start < 16; ++start)
            for (bool alternating_start : {false, true}) {
                // The buffer ends where its allocation does, so a read past it is caught by
                // the sanitizer build.
                const bytes held(pool.begin(), pool.begin() + static_cast<long>(start + 8 * k + 1));
                const std::span<const std::uint8_t> input(held.data() + start, 8 * k + 1);
                bool alternating = alternating_start;
                const bytes expected =
                    reference_encode(bytes(input.begin(), input.end()), alternating);
                delta_encoder encoder;
                encoder.set_alternating_bit(alternating_start);
                // Bytes past the k it returns must stay as they were.
                bytes out(k + 8, 0xA5);
                ASSERT_EQ(encoder.encode_buffer(input, out.data()), k);
                EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<long>(k)), expected)
                    << k << " bytes from " << start << ", starting at " << alternating_start;
                EXPECT_EQ(bytes(out.begin() + static_cast<long>(k), out.end()), bytes(8, 0xA5));
                EXPECT_EQ(encoder.alternating_bit(), alternating);
            }
}

TEST(Encoder, FlatInputAlternatesAcrossBytes) {
    bytes samples(8 * 100 + 1, 128);
    samples[0] = 0;  // the rise into the flat stretch sets bit 0, then alternation starts at 0
    for (std::uint8_t b : encode_all(samples)) ASSERT_EQ(b, 0x55);
    // Differences of exactly 1 count as flat; 2 is a step.
    EXPECT_EQ(encode_all({10, 11, 10, 11, 10, 11, 10, 11, 10}), bytes{0xAA});
    EXPECT_EQ(encode_all({10, 12, 10, 12, 10, 12, 10, 12, 10}), bytes{0x55});
}

TEST(Encoder, DecodedLevelFollowsTheInput) {
    // A ramp up by 3 per sample, a flat top, and a ramp down: the DMC climbs 2 per delta,
    // hovers within one step, then falls.
    bytes samples = {0};
    for (int i = 1; i <= 40; ++i) samples.push_back(static_cast<std::uint8_t>(3 * i));
    for (int i = 0; i < 40; ++i) samples.push_back(120);
    for (int i = 1; i <= 40; ++i) samples.push_back(static_cast<std::uint8_t>(120 - 3 * i));
    const std::vector<int> levels = dmc_levels(encode_all(samples), 0);
    ASSERT_EQ(levels.size(), 120u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(levels[i], 2 * (i + 1));
    for (int i = 40; i < 80; ++i) EXPECT_NEAR(levels[i], 80, 2);
    EXPECT_LE(levels[119], 2);
}

class EncodeFile : public ::testing::Test {
  protected:
    // Encodes a WAV file of the given bytes and returns the delta stream and the progress calls.
    bytes encode(const bytes& wav, std::vector<std::pair<long, long>>* progress = nullptr) {
        test::write_file(dir / "in.wav", wav);
        test::test_platform os;
        file_channels files(os);
        files.open_input(1, (dir / "in.wav").string());
        files.open_output(2, (dir / "out.snd").string());
        encode_wav_data(files, [&](long i, long n) {
            if (progress) progress->emplace_back(i, n);
        });
        files.close(1);
        files.close(2);
        return test::read_file(dir / "out.snd");
    }
    test::scratch_dir dir;
};

TEST_F(EncodeFile, LengthAndProgressFollowTheDataLength) {
    struct {
        long data;
        std::size_t bytes;
        long blocks;
    } cases[] = {
        {-20, 0, 0},      {0, 0, 0},
        {1, 1, 0},        {8, 1, 0},
        {9, 2, 0},        {16383, 2048, 0},
        {16384, 2048, 1}, {16385, 2049, 1},
        {40000, 5000, 2}, {3 * 16384 + 5, 6145, 3},
    };
    for (const auto& c : cases) {
        bytes wav(static_cast<std::size_t>(58 + c.data), 100);
        std::vector<std::pair<long, long>> progress;
        EXPECT_EQ(encode(wav, &progress).size(), c.bytes) << c.data;
        ASSERT_EQ(progress.size(), static_cast<std::size_t>(c.blocks)) << c.data;
        for (long i = 0; i < c.blocks; ++i)
            EXPECT_EQ(progress[static_cast<std::size_t>(i)], std::make_pair(i, c.blocks));
    }
}

TEST_F(EncodeFile, BlocksGiveTheSameBytesAsOneBuffer) {
    // Data of 3 blocks and an odd rest: the one-sample overlap and the carried alternating bit
    // make the block split invisible. The sample at position 58 is the first predecessor, and
    // the rest is filled with 85 to a whole byte.
    const bytes samples = test::audio_like_samples(3 * 16384 + 1003, 11);
    bytes wav(58, 0);
    wav[57] = 77;
    wav.insert(wav.end(), samples.begin(), samples.end());
    bytes whole = {77};
    whole.insert(whole.end(), samples.begin(), samples.end());
    whole.resize(whole.size() + 5, 85);
    EXPECT_EQ(encode(wav), encode_all(whole));
}

TEST_F(EncodeFile, OneSampleIsFilledWithSeven85s) {
    bytes wav(58, 0);
    wav[57] = 90;
    wav.push_back(200);
    EXPECT_EQ(encode(wav), encode_all({90, 200, 85, 85, 85, 85, 85, 85, 85}));
    EXPECT_EQ(encode(wav), bytes{0b1010'1001});  // rise, fall of 115, then alternation from 0
}

TEST(SampleLength, TableOfLengths) {
    struct {
        std::int64_t length;
        int high;
        int low;
    } cases[] = {
        {0, 0, 0},       {58, 0, 0},
        {59, 0, 0},      {186, 0, 0},
        {187, 0, 1},     {59 + 128 * 256, 1, 0},
        {40'058, 1, 56}, {8'257'536, 251, 255},
    };
    for (const auto& c : cases) {
        const sample_length q = sample_length_bytes(c.length);
        EXPECT_EQ(q.high, c.high) << c.length;
        EXPECT_EQ(q.low, c.low) << c.length;
    }
}

TEST(DmcRates, TheNearestOfTheSixteenDmcRates) {
    // Midpoints from the cycle table: 4181.71 and 4709.93 Hz meet at 4445.82; 24857.96 and
    // 33143.94 at 29000.95.
    const struct {
        double hz;
        int index;
    } cases[] = {{1, 0},        {4181.7, 0},   {4445.7, 0},   {4446.0, 1},   {22050, 13},
                 {21306.8, 13}, {29000.8, 14}, {29001.1, 15}, {33143.9, 15}, {1e6, 15}};
    for (const auto& c : cases) EXPECT_EQ(nearest_dmc_rate(c.hz), c.index) << c.hz;
}

}  // namespace
}  // namespace tonerom
