// The hifi path's input side: files of every format and depth sox (and opusenc) write, read
// and resampled to the DMC rate by the real binary, a 440 Hz tone measured in the levels the
// console plays; the reader's mixdown and sample values, and the resampler against a sine
// worked out at each output instant.
#include "audio/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dmc/dmc.h"
#include "hifi_support.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

struct format_case {
    std::string file;
    std::string make;  // the shell command that writes it from the 440 Hz tone "tone.wav"
    int rate;
    int channels;
    bool exact_length;  // lossless: the playing time is checked too
};

// Every format once, every rate once, mono and stereo both. Each starts from a tone sox makes
// at the row's rate and channel count.
const format_case formats[] = {
    {"u8.wav", "sox tone.wav -b 8 u8.wav", 8000, 1, true},
    {"s16.wav", "cp tone.wav s16.wav", 22050, 2, true},
    {"s24.wav", "sox tone.wav -b 24 s24.wav", 44100, 1, true},
    {"s32.wav", "sox tone.wav -b 32 -e signed-integer s32.wav", 48000, 2, true},
    {"f32.wav", "sox tone.wav -b 32 -e floating-point f32.wav", 96000, 1, true},
    {"rf64.wav", "", 48000, 1, true},
    {"tone.aiff", "sox tone.wav tone.aiff", 8000, 2, true},
    {"tone.flac", "sox tone.wav tone.flac", 96000, 2, true},
    {"tone.ogg", "sox tone.wav tone.ogg", 44100, 2, false},
    {"tone.opus", "opusenc --quiet tone.wav tone.opus", 48000, 1, false},
    {"tone.mp3", "sox tone.wav tone.mp3", 22050, 1, false},
};

constexpr double tone_seconds = 5;

TEST(HifiFormats, EachConvertsAndPlaysA440HzToneAtItsPitchAndLength) {
    for (const format_case& f : formats) {
        test::scratch_dir dir;
        test::run_sox(dir.path(), "-n -r " + std::to_string(f.rate) + " -b 16 -c " +
                                      std::to_string(f.channels) + " tone.wav synth " +
                                      std::to_string(tone_seconds) + " sine 440 vol 0.5");
        if (f.file == "rf64.wav")
            test::write_file(dir / f.file, test::rf64_of(test::read_file(dir / "tone.wav")));
        else
            ASSERT_EQ(test::shell_in(dir.path(), f.make), 0) << f.make;
        if (f.file == "s24.wav") {  // more than 16 bits: sox writes WAVE_FORMAT_EXTENSIBLE
            EXPECT_EQ(test::read_file(dir / f.file)[20], 0xFE) << "not an extensible WAV";
        }

        const auto result = test::run_tool(dir.path(), {"--hifi", "-q", f.file}, true);
        ASSERT_EQ(result.status, 0) << f.file << ": " << result.errors;
        EXPECT_EQ(result.output + result.errors, "") << f.file;
        const std::string base = f.file.substr(0, f.file.rfind('.'));
        const test::hifi_image image = test::read_hifi_image(dir.path(), base);
        ASSERT_TRUE(image.complete) << f.file << ": " << image.fault;
        EXPECT_EQ(image.rate_byte, 15 | fixed_plan_flag) << f.file;

        const std::vector<std::uint8_t> levels = played_levels(image.stream, image.q);
        const double hz = dmc_rate_hz(15);
        const double played = static_cast<double>(levels.size()) / hz;
        const double pitch = test::tone_hz(levels, hz, 0.1 * tone_seconds, 0.9 * tone_seconds);
        EXPECT_LT(std::abs(1200 * std::log2(pitch / 440)), 2.0) << f.file << ": " << pitch << " Hz";
        if (f.exact_length)
            EXPECT_NEAR(played, tone_seconds, 0.001 * tone_seconds) << f.file;
        else  // plus the codec's own delay and padding: an MP3 encoder adds about 1600 samples
            EXPECT_NEAR(played, tone_seconds, 0.1) << f.file;
    }
}

std::vector<float> read_mono(const std::filesystem::path& path) {
    test::test_platform os;
    file_channels files(os);
    files.open_input(1, path.string());
    audio_reader reader(files, 1);
    EXPECT_EQ(reader.refusal(), "") << path;
    std::vector<float> samples = reader.read_mono([](double) {});
    EXPECT_EQ(reader.refusal(), "") << path;
    return samples;
}

TEST(HifiReader, DeeperAndFloatTwinsReadAsThe16BitSamplesWithinItsStep) {
    test::scratch_dir dir;
    // Undithered, so that each file holds the one tone rounded to its own depth.
    const std::string tone = "-D -n -r 22050 -c 1 {} synth 0.5 sine 440 sine 1300 vol 0.4";
    for (const std::string twin :
         {"-b 16 s16.wav", "-b 24 s24.wav", "-b 32 -e floating-point f32.wav"}) {
        std::string args = tone;
        args.replace(args.find("{}"), 2, twin);
        test::run_sox(dir.path(), args);
    }
    const std::vector<float> s16 = read_mono(dir / "s16.wav");
    ASSERT_EQ(s16.size(), 11025u);
    for (const char* twin : {"s24.wav", "f32.wav"}) {
        const std::vector<float> other = read_mono(dir / twin);
        ASSERT_EQ(other.size(), s16.size()) << twin;
        double worst = 0;
        for (std::size_t i = 0; i < s16.size(); ++i)
            worst = std::max(worst, std::abs(double{other[i]} - s16[i]));
        EXPECT_LE(worst, 1.0 / 32768) << twin;
        EXPECT_GT(*std::max_element(other.begin(), other.end()), 0.3f) << twin;
    }
}

TEST(HifiReader, StereoChannelsThatCancelMixToSilence) {
    test::scratch_dir dir;
    test::run_sox(dir.path(),
                  "-D -n -r 44100 -b 16 -c 2 cancel.wav synth 1 sine 440 vol 0.5 remix 1 1i");
    test::run_sox(dir.path(),
                  "-D -n -r 44100 -b 16 -c 2 same.wav synth 1 sine 440 vol 0.5 remix 1 1");
    const std::vector<float> cancel = read_mono(dir / "cancel.wav");
    ASSERT_EQ(cancel.size(), 44100u);
    EXPECT_EQ(*std::max_element(cancel.begin(), cancel.end()), 0.0f);
    EXPECT_EQ(*std::min_element(cancel.begin(), cancel.end()), 0.0f);
    // The same tone in both channels is its mean: the tone itself, not clipped, not doubled.
    const std::vector<float> same = read_mono(dir / "same.wav");
    EXPECT_NEAR(*std::max_element(same.begin(), same.end()), 0.5, 0.01);
}

TEST(HifiReader, AListChunkBeforeTheDataIsSkipped) {
    test::scratch_dir dir;
    const bytes plain = test::pcm16_wav(22050, {0, 1000, -1000, 32767, -32768, 5});
    bytes listed = plain;
    // "LIST" of 12 bytes holding an INFO title, between "fmt " and "data".
    const bytes list = {'L', 'I', 'S', 'T', 12,  0,   0, 0, 'I', 'N',
                        'F', 'O', 'I', 'N', 'A', 'M', 0, 0, 0,   0};
    listed.insert(listed.begin() + 36, list.begin(), list.end());
    listed[4] = static_cast<std::uint8_t>(listed[4] + list.size());
    test::write_file(dir / "plain.wav", plain);
    test::write_file(dir / "listed.wav", listed);
    const std::vector<float> expected = {0,  1000 / 32768.0f, -1000 / 32768.0f, 32767 / 32768.0f,
                                         -1, 5 / 32768.0f};
    EXPECT_EQ(read_mono(dir / "plain.wav"), expected);
    EXPECT_EQ(read_mono(dir / "listed.wav"), expected);
}

TEST(HifiResampler, AnyRateToAnyRateKeepsASineAndTheLength) {
    const struct {
        double from, to;
    } pairs[] = {{44100, dmc_rate_hz(15)},
                 {8000, dmc_rate_hz(15)},
                 {dmc_rate_hz(15), 48000},
                 {96000, dmc_rate_hz(0)}};
    constexpr double tone = 1000, seconds = 0.5;
    for (const auto& p : pairs) {
        std::vector<float> in(static_cast<std::size_t>(p.from * seconds));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * tone * i / p.from));
        const std::vector<float> out = resample(in, p.from, p.to, [](double) {});
        EXPECT_NEAR(static_cast<double>(out.size()), in.size() * p.to / p.from, 1.0) << p.from;
        double worst = 0;
        // Away from the ends, where the filter starts and stops.
        for (std::size_t j = out.size() / 10; j < out.size() * 9 / 10; ++j)
            worst = std::max(
                worst, std::abs(out[j] - 0.5 * std::sin(2 * std::numbers::pi * tone * j / p.to)));
        EXPECT_LT(worst, 1e-3) << p.from << " Hz to " << p.to << " Hz";
    }
}

// The largest difference between two sample vectors of one length.
double worst_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(double{a[i]} - b[i]));
    return worst;
}

TEST(HifiResampler, BlocksOfAnySizeMakeTheSamplesOfTheWholeAtOnce) {
    // A chirp with noise in it, so that every output sample depends on its own inputs.
    constexpr double from = 44100;
    std::vector<float> in(70'000);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < in.size(); ++i) {
        noise = noise * 1664525 + 1013904223;
        in[i] = static_cast<float>(0.4 * std::sin(1e-6 * i * i) + 0.1 * (noise >> 8) / 16777216.0);
    }
    const std::vector<float> whole = resample(in, from, dmc_rate_hz(15), [](double) {});
    // One sample, odd sizes across the library's own 65536, one block of all; a wrong
    // `expected_input` (0, ten times too many) changes only the first room.
    const struct {
        std::size_t block;
        std::int64_t expected;
    } splits[] = {{1, 70'000}, {7, 0}, {4096, 700'000}, {65'537, 1}, {70'000, 70'000}};
    for (const auto& split : splits) {
        block_resampler r(from, dmc_rate_hz(15), split.expected);
        std::vector<float> out;
        for (std::size_t at = 0; at < in.size(); at += split.block)
            r.push(std::span(in).subspan(at, std::min(split.block, in.size() - at)), out);
        r.finish(out);
        ASSERT_EQ(out.size(), whole.size()) << split.block;
        EXPECT_LE(worst_difference(out, whole), 1e-6) << split.block;
    }
}

TEST(HifiReader, ReadAndResampledInOnePassIsTheWholeFileResampled) {
    test::scratch_dir dir;
    // Stereo FLAC, whose count is exact, and MP3, whose count is an estimate from its bit rate.
    test::run_sox(dir.path(),
                  "-n -r 48000 -b 16 -c 2 tone.flac synth 3 sine 440 sine 1500 vol 0.4");
    test::run_sox(dir.path(), "-n -r 44100 -c 1 tone.mp3 synth 3 sine 440 vol 0.4");
    for (const char* name : {"tone.flac", "tone.mp3"}) {
        const std::vector<float> mono = read_mono(dir / name);
        test::test_platform os;
        file_channels files(os);
        files.open_input(1, (dir / name).string());
        audio_reader reader(files, 1);
        const int rate = reader.format().rate;
        double shown = 0;
        const std::vector<float> streamed =
            read_resampled(reader, dmc_rate_hz(15), [&](double done) { shown = done; });
        EXPECT_EQ(reader.refusal(), "") << name;
        EXPECT_EQ(reader.format().frames, std::ssize(mono)) << name;
        EXPECT_EQ(shown, 1.0) << name;
        const std::vector<float> whole = resample(mono, rate, dmc_rate_hz(15), [](double) {});
        ASSERT_EQ(streamed.size(), whole.size()) << name;
        EXPECT_LE(worst_difference(streamed, whole), 1e-6) << name;
        EXPECT_GT(*std::max_element(streamed.begin(), streamed.end()), 0.3f) << name;
    }
}

}  // namespace
}  // namespace tonerom
