// Inputs the hifi run refuses, each with one line "tonerom: FILE: REASON" on standard error and
// status 1, no file made and the outputs of an earlier run left as they were; and the preview,
// what the console plays as a 48 kHz WAV file.
#include <gtest/gtest.h>

#include <cerrno>

#include "audio/audio.h"
#include "dmc/dmc.h"
#include "hifi/hifi.h"
#include "hifi_support.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

// Each test works in its own scratch directory and calls run, which hands run_hifi the test's
// platform. Through that platform a test injects faults and reads back the console and error text.
class HifiInput : public test::in_scratch_dir {
  protected:
    int run(test::test_platform& os, const std::vector<std::string>& words) {
        // The callback ignores the board and player kind it is given and returns a view of the
        // player member, not a copy. The bytes must outlive the run, which they do as part of the
        // fixture.
        return run_hifi(os, words,
                        [&](board, player_kind) { return std::span<const std::uint8_t>(player); });
    }
    const bytes player = bytes(300, 0xEA);
};

TEST_F(HifiInput, RefusedInputsSayWhyAndLeaveEveryFileAsItWas) {
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 good.wav synth 0.5 sine 440");
    const bytes good = test::read_file(dir / "good.wav");
    // Trimming to zero length leaves a well-formed WAV header with no samples after it, a
    // different case from the zero-byte empty.wav.
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 nothing.wav trim 0 0");
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 cut.flac synth 0.5 sine 440");
    const bytes flac = test::read_file(dir / "cut.flac");
    // Half the FLAC keeps its header, so the file is recognised and decoding starts, then fails
    // part way; the expected reason names the time reached.
    test::write_file(dir / "cut.flac", bytes(flac.begin(), flac.begin() + flac.size() / 2));
    test::write_file(dir / "cut.wav", bytes(good.begin(), good.begin() + good.size() / 2));
    // Thirty bytes end inside the format chunk, whose 16-byte body runs from offset 20 to 36, so
    // the format itself cannot be read.
    test::write_file(dir / "header.wav", bytes(good.begin(), good.begin() + 30));
    test::write_file(dir / "notes.txt", bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    test::write_file(dir / "empty.wav", {});
    // The contents are good: the refusal comes from the injected EACCES below, so the case does
    // not depend on file modes, which a privileged user would pass.
    test::write_file(dir / "locked.wav", good);
    std::filesystem::create_directory(dir / "folder.wav");
    test::write_file(dir / "same.snd", good);

    const struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {"notes.txt", "not an audio file of a known format"},
        {"header.wav", "malformed or truncated audio file"},
        {"cut.wav", "truncated: it ends inside its audio data"},
        {"cut.flac", "damaged: its audio cannot be decoded past 0.19 s"},
        {"empty.wav", "empty file"},
        {"nothing.wav", "no audio samples"},
        {"folder.wav", "Is a directory"},
        {"locked.wav", "Permission denied"},
        {"missing.wav", "No such file or directory"},
        {"same.snd", "the output same.snd would replace the input same.snd; choose another name"},
    };
    // The old outputs differ in length and fill byte, so a rewritten, truncated or swapped file
    // fails the comparison.
    const bytes old_image(40000, 0x77), old_stream(3000, 0x33);
    for (const auto& c : cases) {
        const std::string base = c.file.substr(0, c.file.find('.'));
        // For same.snd the stream's name is the input's own, so writing the old stream here would
        // destroy the audio under test.
        if (c.file != "same.snd") test::write_file(dir / (base + ".snd"), old_stream);
        test::write_file(dir / (base + ".nes"), old_image);
        // Listed after the old outputs are in place and before the run, so a leftover temporary
        // shows up as well as a new output.
        const std::vector<std::string> before = dir.entries();
        test::test_platform os;
        // A fault returns the errno the operation is to fail with, or 0 to let it go ahead.
        os.fault = [&](std::string_view op, const std::string& path) {
            return op == "open" && path == "locked.wav" ? EACCES : 0;
        };
        EXPECT_EQ(run(os, {"--hifi", c.file}), status_failed) << c.file;
        EXPECT_EQ(os.errors, "tonerom: " + c.file + ": " + c.reason + "\n");
        EXPECT_EQ(os.console, "") << c.file;
        EXPECT_EQ(dir.entries(), before) << c.file;
        EXPECT_EQ(test::read_file(dir / (base + ".nes")), old_image) << c.file;
        if (c.file != "same.snd") {
            EXPECT_EQ(test::read_file(dir / (base + ".snd")), old_stream) << c.file;
        }
    }
    EXPECT_EQ(test::read_file(dir / "same.snd"), good);
}

TEST_F(HifiInput, AFailedWriteNamesTheFileAndTheSystemsMessage) {
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 a.wav synth 0.2 sine 440");
    const struct {
        std::string op, file;
        int err;
        std::string report;
    } cases[] = {
        {"write", "a.snd", ENOSPC, "tonerom: a.snd: No space left on device\n"},
        {"sync", "a.nes", EIO, "tonerom: a.nes: Input/output error\n"},
        {"open", "a.nes", EACCES, "tonerom: a.nes: Permission denied\n"},
        {"read", "a.wav", EIO, "tonerom: a.wav: Input/output error\n"},
    };
    for (const auto& c : cases) {
        test::test_platform os;
        // The count starts again for each case, since it tells the stream's temporary from the
        // image's by order of opening.
        int opened = 0;
        os.fault = [&](std::string_view op, const std::string& path) {
            // The n-th temporary opened is the stream, then the image.
            if (op == "open" && path.find(".tonerom-") != std::string::npos) ++opened;
            // A temporary's path does not say which output it will become, so it is mapped back to
            // the final name. The count rises before this line, so the second open is already put
            // down to a.nes. This holds only while the stream's temporary is finished with before
            // the image's is opened.
            const std::string about = path.find(".tonerom-") == std::string::npos ? path
                                      : opened == 1                               ? "a.snd"
                                                                                  : "a.nes";
            return op == c.op && about == c.file ? c.err : 0;
        };
        EXPECT_EQ(run(os, {"-q", "a.wav"}), status_failed) << c.report;
        EXPECT_EQ(os.errors, c.report);
        // Whichever step failed, no temporary may stay behind.
        for (const auto& name : dir.entries()) EXPECT_EQ(name.find(".tonerom-"), std::string::npos);
    }
}

TEST_F(HifiInput, ThePreviewIsWhatTheConsolePlaysAt48kHz) {
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 1 a.wav synth 2 sine 440 vol 0.5");
    test::test_platform os;
    ASSERT_EQ(run(os, {"-q", "--preview", "heard.wav", "a.wav"}), status_done) << os.errors;
    const test::hifi_image image = test::read_hifi_image(dir.path(), "a");
    ASSERT_TRUE(image.complete) << image.fault;
    const bytes wav = test::read_file(dir / "heard.wav");
    // The header slice below reads up to offset 36, so the size must be settled first.
    ASSERT_GT(wav.size(), 44u);
    // 16-bit integer PCM, mono, 48000 Hz, 96000 bytes a second.
    EXPECT_EQ(bytes(wav.begin() + 20, wav.begin() + 36),
              (bytes{1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0}));
    const std::vector<std::uint8_t> levels = played_levels(image.stream, image.q);
    const double played = static_cast<double>(levels.size()) / dmc_rate_hz(15);
    const std::size_t frames = (wav.size() - 44) / 2;
    EXPECT_NEAR(static_cast<double>(frames), played * 48000, 1.0);
    // Back from (level - 64) / 64 to levels, its tone is the console's.
    std::vector<std::uint8_t> heard(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Samples are little-endian, and the cast restores the sign: bytes 00 FF make 0xFF00,
        // which is -256.
        const auto sample = static_cast<std::int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
        // One level is 32768 / 64 = 512 sample steps, so 16384 gives 64 + 32 = 96. The clamp keeps
        // resampling overshoot within the 7-bit range.
        heard[i] = static_cast<std::uint8_t>(std::clamp(64 + sample / 512.0, 0.0, 127.0));
    }
    // The window leaves out the first and last 0.2 s of the two-second clip, away from edge
    // effects.
    const double console = test::tone_hz(levels, dmc_rate_hz(15), 0.2, 1.8);
    EXPECT_NEAR(test::tone_hz(heard, 48000, 0.2, 1.8), console, 0.05);
    EXPECT_NEAR(console, 440, 0.5);
    // Written a block at a time, it is the file of the whole resampled at once, header and all.
    std::vector<float> whole(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) whole[i] = (levels[i] - 64) / 64.0f;
    const bytes reference = wav16_file(resample(whole, dmc_rate_hz(15), 48000, {}), 48000);
    ASSERT_EQ(wav.size(), reference.size());
    EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + 44, reference.begin()));
    int worst = 0;
    for (std::size_t i = 44; i < wav.size(); i += 2)
        worst = std::max(worst,
                         std::abs(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8) -
                                  static_cast<std::int16_t>(reference[i] | reference[i + 1] << 8)));
    // One step of the 16-bit scale is allowed for rounding between the two ways of resampling.
    EXPECT_LE(worst, 1);
}

TEST_F(HifiInput, OnATerminalABarShowsEachStepAndIsClearedBeforeTheSummary) {
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 1 a.wav synth 1 sine 440");
    test::test_platform redirected;
    ASSERT_EQ(run(redirected, {"--hifi", "a.wav"}), status_done);
    // A carriage return would mean a bar was drawn where output is not a terminal. This run's text
    // is also the reference for the summary compared below.
    EXPECT_EQ(redirected.console.find('\r'), std::string::npos);
    for (const bool quiet : {false, true}) {
        test::test_platform os;
        os.terminal = true;
        ASSERT_EQ(run(os, quiet ? std::vector<std::string>{"-q", "a.wav"}
                                : std::vector<std::string>{"a.wav"}),
                  status_done);
        // Quiet wins over the terminal: not even the bar or its clearing sequence may be written.
        if (quiet) {
            EXPECT_EQ(os.console, "");
            continue;
        }
        // Reading, mixing and resampling are one pass, so one bar runs from empty to full.
        const std::string full = "\rreading     [" + std::string(40, '#') + "] 100%";
        for (const std::string& step :
             {std::string("\rreading     [...."), full, std::string("\rencoding    [")})
            EXPECT_NE(os.console.find(step), std::string::npos) << step;
        EXPECT_NE(os.console.find("] 100%\x1b[K"), std::string::npos);
        // The last clearing sequence is the one that matters, as others may come between steps. It
        // is four characters long: carriage return, escape, bracket and K. What follows it must
        // equal the redirected output exactly.
        const std::size_t cleared = os.console.rfind("\r\x1b[K");
        ASSERT_NE(cleared, std::string::npos);
        EXPECT_EQ(os.console.substr(cleared + 4), redirected.console);
    }
}

}  // namespace
}  // namespace tonerom
