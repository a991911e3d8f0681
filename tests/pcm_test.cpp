// The --pcm run as a user meets it: the real binary on files sox makes, its command line, the
// image and BASE.pcm it writes, the rate it chooses, the summary, and the one-line refusal of a
// recording too long for the image, after which nothing is written.
#include "nes/pcm.h"

#include <gtest/gtest.h>

#include <regex>

#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
using names = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so each starts with its own scratch directory.
// The exact directory listings below rely on this: they hold only what that test's own tone and
// run calls left there.
class PcmRun : public ::testing::Test {
  protected:
    test::process_result run(const std::vector<std::string>& arguments) {
        return test::run_tool(dir.path(), arguments, true);
    }
    // The rate, depth and channel options stand before the output name, so sox applies them to the
    // file it writes. The volume of 0.5 keeps the sine at half of full scale.
    void tone(const std::string& name, double seconds, int rate = 22050) {
        test::run_sox(dir.path(), "-n -r " + std::to_string(rate) + " -b 16 -c 1 '" + name +
                                      "' synth " + std::to_string(seconds) + " sine 440 vol 0.5");
    }
    test::scratch_dir dir;
};

// The recording is made first, so a refusal must come from the options and not from a missing
// input.
TEST_F(PcmRun, CommandLinesThatCannotBeUsedSayWhatIsWrongAndTouchNothing) {
    tone("a.wav", 0.2);
    // The two rates lie just outside the range at either end. The --no-mixer case puts its option
    // before --pcm, so the clash must be found in either order.
    const struct {
        std::vector<std::string> arguments;
        std::string what;
    } cases[] = {
        {{"--pcm", "-r", "7999", "a.wav"}, "invalid PCM rate '7999' (8000 to 32000 Hz)"},
        {{"--pcm", "-r", "32000.5", "a.wav"}, "invalid PCM rate '32000.5' (8000 to 32000 Hz)"},
        {{"--pcm", "-o", "b", "a.wav", "a.wav"}, "--pcm plays one recording, not several"},
        {{"--pcm", "--mapper=17", "a.wav"}, "--pcm plays on MMC3 or MMC5 (--mapper 4, 5 or auto)"},
        {{"--pcm", "--export", "game", "a.wav"},
         "--export writes a DMC stream's assets, not --pcm's"},
        {{"--pcm", "--player", "a.wav", "a.wav"},
         "--player replaces a DMC player; --pcm has its own"},
        {{"--pcm", "--encoder=track", "a.wav"},
         "--encoder and --no-mixer choose among the DMC encoders; --pcm has its own"},
        {{"--no-mixer", "--pcm", "a.wav"},
         "--encoder and --no-mixer choose among the DMC encoders; --pcm has its own"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        // Status 2 marks a command line that cannot be used; a recording that is too long ends
        // with status 1 in the last test.
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_EQ(result.errors, test::usage_error(c.what));
        EXPECT_EQ(result.output, "") << c.what;
        EXPECT_EQ(dir.entries(), names{"a.wav"}) << c.what;
    }
}

TEST_F(PcmRun, TheImageHoldsTheLevelsOfBasePcmWhereTheBlockSaysAndTheSummaryTellsIt) {
    tone("a.wav", 1.5);
    // Without -o the outputs take their base name from a.wav. The title is given in mixed case to
    // show that the image holds it in capitals.
    const auto result = run({"--hifi", "--pcm", "--title", "Bell", "--preview", "p.wav", "a.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(dir.entries(), (names{"a.nes", "a.pcm", "a.wav", "p.wav"}));
    const bytes pcm = test::read_file(dir / "a.pcm");
    const bytes image = test::read_file(dir / "a.nes");
    // 1.5 s at 24,000 Hz and 20 ms before and after it.
    ASSERT_EQ(pcm.size(), 36000u + 2 * 480);
    // The layout is worked out here from the size of the written file and the rate, then compared
    // with the image piece by piece: size, header, parameter block, title and levels.
    const pcm_layout layout = pcm_layout_for(std::ssize(pcm), 24000);
    ASSERT_EQ(image.size(), 16u + 16384 * static_cast<std::size_t>(layout.banks));
    // In the iNES header byte 4 counts 16 KiB PRG banks, and a zero in byte 5 means no CHR ROM.
    // The high half of byte 6 is the low half of the mapper number, so 0x40 is mapper 4, MMC3.
    EXPECT_EQ(bytes(image.begin(), image.begin() + 8),
              (bytes{'N', 'E', 'S', 0x1A, static_cast<std::uint8_t>(layout.banks), 0, 0x40, 0}));
    const auto prg = image.begin() + 16;
    EXPECT_EQ(
        bytes(prg + parameter_block_offset, prg + parameter_block_offset + pcm_parameter_bytes),
        bytes(layout.parameters.begin(), layout.parameters.end()));
    // The explicit length of 5 takes in the terminating zero, so a longer title left in the image
    // would fail.
    EXPECT_EQ(std::string(prg + title_offset, prg + title_offset + 5), std::string("BELL\0", 5));
    // The levels end with the last byte of a bank, and the image holds BASE.pcm there.
    const std::int64_t first = delta_stream_offset + layout.first;
    EXPECT_EQ((first + std::ssize(pcm)) % window_bytes, 0);
    EXPECT_EQ(bytes(prg + first, prg + first + std::ssize(pcm)), pcm);
    EXPECT_EQ(pcm.front(), pcm_rest_level);
    // Bit 7 lies outside the 7-bit level and is masked off for the last byte alone; the first byte
    // must equal the rest level whole.
    EXPECT_EQ(pcm.back() & 0x7F, pcm_rest_level);
    // The preview: 48 kHz for as long as the levels play.
    EXPECT_NEAR(static_cast<double>(test::read_file(dir / "p.wav").size() - 44) / 2,
                pcm.size() * 2.0, 4);
    // Figures that follow from the input are literal: 36,960 levels at 24,000 Hz last 1.54 s, and
    // 4 banks with the header make 65,552 bytes. The band, gain and SNR depend on the encoding, so
    // they are patterns.
    const std::regex summary(
        "Input:    a.wav\n"
        "Format:   WAV \\(Microsoft\\), Signed 16 bit PCM\n"
        "Audio:    1 channel, 22050 Hz, 1.50 s\n"
        "PCM:      24000 Hz, 7-bit levels through \\$4011, 74.57 CPU cycles a sample\n"
        "Levels:   a.pcm: 36,960 bytes, plays 1.54 s\n"
        "Image:    a.nes: 65,552 bytes, 4 banks of 16 KiB, MMC3 \\(mapper 4\\)\n"
        "Plays in: every emulator, and flash cartridges up to 512 KiB\n"
        "Encoder:  noise shaped for (100 Hz-5 kHz|50 Hz-10 kHz), gain -?[0-9]+\\.[0-9] dB, "
        "0\\.0 % of the recording clipped\n"
        "Fidelity: [0-9]+\\.[0-9] dB band SNR at .* as the console outputs it\n"
        "Preview:  p.wav: 16-bit mono, 48000 Hz\n");
    EXPECT_TRUE(std::regex_match(result.output, summary)) << result.output;
    EXPECT_EQ(result.errors, "");
}

TEST_F(PcmRun, SoundSaysTheBandTheNoiseIsShapedFor) {
    tone("a.wav", 0.5);
    // Only the first pair names its type; the braced one after it takes the same type.
    for (const auto& [sound, shaped] :
         {std::pair{"speech", "100 Hz-5 kHz"}, {"music", "50 Hz-10 kHz"}}) {
        const auto result = run({"--pcm", std::string("--sound=") + sound, "a.wav"});
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_NE(result.output.find(std::string("Encoder:  noise shaped for ") + shaped),
                  std::string::npos)
            << result.output;
    }
}

TEST_F(PcmRun, TheBoardAndTheRateAreTheFastestThatFitAndALongerRecordingIsRefusedWhole) {
    // 25 s fit MMC3 only below 24,000 Hz, MMC5 at it.
    tone("long.wav", 25, 8000);
    // BASE.pcm holds one byte a level, so its size is the level count.
    const auto levels_of = [&](const std::string& base) {
        return static_cast<std::int64_t>(test::read_file(dir / (base + ".pcm")).size());
    };
    auto result = run({"--pcm", "--mapper=4", "-o", "mmc3", "long.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_LE(levels_of("mmc3"), pcm_most_levels(board::mmc3));
    // One hertz more adds about 25 levels to a 25 s recording, so fewer than 60 levels to spare
    // puts the chosen rate within three hertz of the limit.
    EXPECT_GT(levels_of("mmc3"), pcm_most_levels(board::mmc3) - 60);
    EXPECT_TRUE(std::regex_search(result.output, std::regex("\nPCM:      20[0-9]{3} Hz")))
        << result.output;
    // Here "auto" is just the output's base name; the board is left to the tool because --mapper
    // is absent.
    result = run({"--pcm", "-o", "auto", "long.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(levels_of("auto"), 25 * 24000 + 2 * 480);
    EXPECT_NE(result.output.find("banks of 16 KiB, MMC5 (mapper 5)\n"), std::string::npos)
        << result.output;
    const struct {
        std::vector<std::string> arguments;
        std::string refusal;  // a regular expression
    } refused[] = {
        // Asked for 24,000 Hz on MMC3: the rate at which it fits.
        {{"--pcm", "--mapper=4", "-r", "24000", "long.wav"},
         "tonerom: long.wav: too long: 25.0 s, and an MMC3 image holds at most 21.1 s of PCM at "
         "24000 Hz; it fits at --rate 20[0-9]{3}\n"},
        // Too long even at 8,000 Hz: on MMC3, and on MMC5, which auto goes to.
        {{"--pcm", "--mapper=4", "longer.wav"},
         "tonerom: longer.wav: too long: 140.0 s, and an MMC3 image holds at most 63.4 s of PCM at "
         "8000 Hz\n"},
        {{"--pcm", "longer.wav"},
         "tonerom: longer.wav: too long: 140.0 s, and an MMC5 image holds at most 128.9 s of PCM "
         "at 8000 Hz\n"},
    };
    // Made before the loop because the listing checked after every case includes it, even where
    // long.wav is the input.
    tone("longer.wav", 140, 8000);
    for (const auto& c : refused) {
        result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(std::regex_match(result.errors, std::regex(c.refusal))) << result.errors;
        EXPECT_EQ(result.output, "");
        // The images and levels listed come from the two successful runs above. A refused run has
        // no -o, so anything it wrote would show up under the base name long or longer.
        EXPECT_EQ(dir.entries(), (names{"auto.nes", "auto.pcm", "long.wav", "longer.wav",
                                        "mmc3.nes", "mmc3.pcm"}));
    }
}

}  // namespace
}  // namespace tonerom
