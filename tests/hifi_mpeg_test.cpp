// MP3 as the hifi run reads it: decoded by libmpg123 without a word of its own on the terminal,
// a LAME header's delay and padding cut so the sound keeps its start and length, damaged frames
// skipped with one line that counts them, and a file with nothing to decode refused with one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "hifi_support.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

constexpr int rate = 44100;
constexpr int silence_frames = rate / 2;     // before the tone
constexpr int sound_frames = 5 * rate / 2;   // silence and tone
constexpr std::size_t frame_samples = 1152;  // of an MPEG-1 Layer III frame

struct read_back {
    std::string refusal;
    std::vector<float> samples;
    std::int64_t damaged = 0;
};

read_back read_mpeg(const std::filesystem::path& path) {
    test::test_platform os;
    file_channels files(os);
    files.open_input(1, path.string());
    audio_reader reader(files, 1);
    read_back back;
    if (reader.refusal().empty()) back.samples = reader.read_mono([](double) {});
    back.refusal = reader.refusal();
    back.damaged = reader.damaged_frames();
    return back;
}

// The first sample loud enough to be the tone: its first peak reaches 0.5, where the coding
// noise before it stays far below 0.1.
std::ptrdiff_t onset(const std::vector<float>& samples) {
    return std::find_if(samples.begin(), samples.end(),
                        [](float s) { return std::abs(s) > 0.1f; }) -
           samples.begin();
}

// `length` bytes from `at` on made into noise of a fixed seed, as a damaged disk or download
// leaves them.
bytes damaged(bytes file, std::size_t at, std::size_t length) {
    std::uint32_t seed = 12345;
    for (std::size_t i = at; i < at + length && i < file.size(); ++i) {
        seed = seed * 1664525 + 1013904223;
        file[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    return file;
}

class HifiMpeg : public ::testing::Test {
  protected:
    void SetUp() override {
        // -R: sox's dither the same on every run, so the damage falls on the same frames.
        test::run_sox(dir.path(),
                      "-R -n -r 44100 -b 16 -c 1 tone.wav synth 2 sine 440 vol 0.5 "
                      "pad 0.5 0");
        // VBR: sox has LAME write its header, with the encoder's delay and padding; CBR: a
        // stream of plain frames, its delay and padding left in.
        ASSERT_EQ(test::shell_in(dir.path(), "sox tone.wav -C -2 lame.mp3"), 0);
        ASSERT_EQ(test::shell_in(dir.path(), "sox tone.wav -C 128 plain.mp3"), 0);
        const bytes plain = test::read_file(dir / "plain.mp3");
        test::write_file(dir / "damaged.mp3", damaged(plain, plain.size() / 2, 3000));
        test::write_file(dir / "cut.mp3", bytes(plain.begin(), plain.begin() + plain.size() / 2));
        // A frame header of its own, then noise or nothing: nothing in it decodes.
        bytes header = {0xFF, 0xFB, 0x90, 0x64};
        bytes noise = header;
        noise.resize(20000);
        test::write_file(dir / "zeros.mp3", noise);
        test::write_file(dir / "noise.mp3", damaged(noise, 4, 20000));
        bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
        tagged.resize(20);
        tagged.insert(tagged.end(), header.begin(), header.end());
        tagged.resize(4000);
        test::write_file(dir / "tagged.mp3", damaged(tagged, 24, 4000));
    }
    test::scratch_dir dir;
};

TEST_F(HifiMpeg, ALameHeaderKeepsTheStartAndLengthExactly) {
    const read_back lame = read_mpeg(dir / "lame.mp3");
    ASSERT_EQ(lame.refusal, "");
    EXPECT_EQ(std::ssize(lame.samples), sound_frames);
    EXPECT_NEAR(onset(lame.samples), silence_frames, 8);
    // Without the header the encoder's delay moves the start and its padding the end by more
    // than a thousand samples: the file above is what the header keeps from that.
    const read_back plain = read_mpeg(dir / "plain.mp3");
    ASSERT_EQ(plain.refusal, "");
    EXPECT_GT(onset(plain.samples) - silence_frames, 500);
    EXPECT_GT(std::ssize(plain.samples) - sound_frames, 1000);
}

TEST_F(HifiMpeg, DamagedFramesAreSkippedAndCountedAsTheAudioTheyHeld) {
    const read_back plain = read_mpeg(dir / "plain.mp3");
    const read_back broken = read_mpeg(dir / "damaged.mp3");
    ASSERT_EQ(broken.refusal, "");
    EXPECT_EQ(plain.damaged, 0);
    // 3000 bytes of 418-byte frames: seven headers at least are noise, and noise the library
    // takes for a header may carry it past a few more good ones.
    EXPECT_GE(broken.damaged, 7);
    const auto lost = static_cast<double>(plain.samples.size() - broken.samples.size());
    EXPECT_NEAR(lost / frame_samples, static_cast<double>(broken.damaged), 1.0);
}

// Each file through the real binary, as an image and as a sample: what it writes on standard
// error, to the byte (none of libmpg123's notes, at most one line of ours), its status, and
// whether the outputs were made.
TEST_F(HifiMpeg, EachFileSaysAtMostOneLineOfItsOwn) {
    const read_back broken = read_mpeg(dir / "damaged.mp3");
    const std::string skipped =
        "tonerom: damaged.mp3: skipped " + std::to_string(broken.damaged) + " damaged frames\n";
    const struct {
        std::string file;
        int status;
        std::string errors;
    } cases[] = {
        {"lame.mp3", 0, ""},
        {"plain.mp3", 0, ""},
        {"cut.mp3", 0, ""},
        {"damaged.mp3", 0, skipped},
        {"zeros.mp3", 1, "tonerom: zeros.mp3: no MPEG audio frame in it can be decoded\n"},
        {"noise.mp3", 1, "tonerom: noise.mp3: no MPEG audio frame in it can be decoded\n"},
        {"tagged.mp3", 1, "tonerom: tagged.mp3: no MPEG audio frame in it can be decoded\n"},
    };
    for (const auto& c : cases) {
        const std::string base = c.file.substr(0, c.file.size() - 4);
        const auto result = test::run_tool(dir.path(), {"--hifi", c.file}, true);
        EXPECT_EQ(result.status, c.status) << c.file;
        EXPECT_EQ(result.errors, c.errors) << c.file;
        EXPECT_EQ(std::filesystem::exists(dir / (base + ".nes")), c.status == 0) << c.file;
        EXPECT_EQ(std::filesystem::exists(dir / (base + ".snd")), c.status == 0) << c.file;
        // Quiet keeps the warning back with the summary; the refusal is an error all the same.
        const auto quiet = test::run_tool(dir.path(), {"--hifi", "-q", c.file}, true);
        EXPECT_EQ(quiet.errors, c.status == 0 ? "" : c.errors) << c.file;
        const auto sample = test::run_tool(dir.path(), {"--dmc", "--rate", "fit", c.file}, true);
        EXPECT_EQ(sample.status, c.status) << c.file;
        EXPECT_EQ(sample.errors, c.errors) << c.file;
        EXPECT_EQ(std::filesystem::exists(dir / (base + ".dmc")), c.status == 0) << c.file;
        const auto quiet_sample =
            test::run_tool(dir.path(), {"--dmc", "-q", "--rate", "fit", c.file}, true);
        EXPECT_EQ(quiet_sample.errors, c.status == 0 ? "" : c.errors) << c.file;
    }
}

}  // namespace
}  // namespace tonerom
