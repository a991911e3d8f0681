// The hifi run over several recordings, as a user meets it: the real binary on files made by sox
// makes one image whose recording table says where each stream lies, BASE.snd the streams as
// they lie in it, and an export of every sound; a file it cannot use stops it with nothing
// replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "builtin_player.h"
#include "dmc/dmc.h"
#include "hifi_support.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
using names = std::vector<std::string>;

// A recording of an image of several, as its table and BASE.snd give it.
struct table_row {
    std::int64_t start = 0;  // in the stream area
    std::uint16_t q = 0;
    int rate_byte = 0;
    std::string title;
};

std::vector<table_row> table_of(const bytes& image) {
    const auto prg = [&image](std::int64_t offset) { return image[header_bytes + offset]; };
    std::vector<table_row> rows;
    for (int i = 0; i < prg(menu_count_offset); ++i) {
        table_row row;
        row.start =
            8192 * prg(menu_bank_offset + i) + 64 * prg(menu_unit_offset + i) - delta_stream_offset;
        row.q = static_cast<std::uint16_t>(prg(menu_q_high_offset + i) << 8 |
                                           prg(menu_q_low_offset + i));
        row.rate_byte = prg(menu_rate_offset + i);
        for (std::int64_t c = 0; c < menu_title_stride && prg(menu_title_offset + 32 * i + c); ++c)
            row.title += static_cast<char>(prg(menu_title_offset + 32 * i + c));
        rows.push_back(row);
    }
    return rows;
}

class HifiSet : public ::testing::Test {
  protected:
    test::process_result run(const std::vector<std::string>& arguments) {
        return test::run_tool(dir.path(), arguments, true);
    }
    void tone(const std::string& name, double seconds, int rate, int channels = 1) {
        test::run_sox(dir.path(), "-n -r " + std::to_string(rate) + " -b 16 -c " +
                                      std::to_string(channels) + " '" + name + "' synth " +
                                      std::to_string(seconds) + " sine 440 vol 0.5");
    }
    // Three recordings: the second, from inside the first window, runs over its end.
    void three() {
        tone("a.wav", 0.5, 22050);
        tone("Bee.wav", 2, 44100, 2);
        tone("c.wav", 0.2, 8000);
    }
    test::scratch_dir dir;
};

TEST_F(HifiSet, EachStreamLiesWhereTheTableSaysAndPlaysAtItsPitch) {
    three();
    const auto result = run({"-o", "set", "a.wav", "Bee.wav", "c.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const bytes image = test::read_file(dir / "set.nes"), area = test::read_file(dir / "set.snd");
    const std::vector<table_row> rows = table_of(image);
    ASSERT_EQ(rows.size(), 3u);
    const char* titles[] = {"A", "BEE", "C"};
    std::int64_t end = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        const table_row& r = rows[i];
        EXPECT_EQ(r.title, titles[i]);
        EXPECT_EQ(r.rate_byte, 15 | fixed_plan_flag);
        // Packed: on the first 64-byte boundary after the stream before it.
        EXPECT_EQ(r.start, (end + 63) / 64 * 64);
        end = r.start + 16 * std::int64_t{r.q} + 1;
        ASSERT_LE(end, std::ssize(area));
        const bytes stream(area.begin() + r.start, area.begin() + end);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(),
                               image.begin() + header_bytes + delta_stream_offset + r.start));
        // Encoded for where it plays: from its place it keeps its pitch and ends on level 64.
        const std::vector<std::uint8_t> levels = played_levels(stream, r.q, r.start);
        EXPECT_EQ(levels.back(), player_start_level);
        EXPECT_NEAR(test::tone_hz(levels, dmc_rate_hz(15), 0.05, 0.15), 440, 4);
    }
    EXPECT_GT(rows[1].start % 8192 + 16 * rows[1].q, 8192);  // over the first window's end
    EXPECT_EQ(std::ssize(area), end);
    EXPECT_EQ(image[header_bytes + menu_count_offset + 0x40 + 3], 0);  // slot 3 empty
    // The smallest image that holds them, with the menu player (not that of one recording).
    EXPECT_EQ(std::ssize(image), header_bytes + 16384 * prg_bank_count(end));
    const bytes one_player = test::read_file(TONEROM_PLAYER_FILE);
    EXPECT_FALSE(
        std::equal(one_player.begin(), one_player.begin() + 256, image.begin() + header_bytes));
    EXPECT_TRUE(std::equal(image.begin() + header_bytes, image.begin() + header_bytes + 256,
                           image.end() - 8192));

    // The summary: a line for each recording, then the image.
    const std::string& out = result.output;
    EXPECT_TRUE(out.starts_with("1. a: 0.50 s, ")) << out;
    EXPECT_NE(out.find("\n2. Bee: 2.00 s, "), std::string::npos) << out;
    EXPECT_NE(out.find("\n3. c: 0.20 s, "), std::string::npos) << out;
    char streams[64];
    std::snprintf(streams, sizeof streams, "Streams:  set.snd: %d,%03d bytes, 3 recordings\n",
                  static_cast<int>(end / 1000), static_cast<int>(end % 1000));
    EXPECT_NE(out.find(streams), std::string::npos) << out;
    EXPECT_NE(out.find("\nImage:    set.nes: 32,784 bytes, 2 banks of 16 KiB, MMC3 (mapper 4)\n"),
              std::string::npos)
        << out;
}

// --sound says what every recording of the set is; without it each is judged by its own sound.
TEST_F(HifiSet, TheSoundSaidIsThatOfEveryRecording) {
    tone("tone.wav", 1.5, 44100);
    const std::string word = "cd '" + dir.path().string() + "' && espeak-ng -v en -w word.wav yes";
    ASSERT_EQ(std::system(word.c_str()), 0);
    const struct {
        const char* option;
        const char *tone, *word;  // the band each line names first
    } cases[] = {
        {"--sound=auto", "(music)", "(speech)"},
        {"--sound=speech", "(speech)", "(speech)"},
        {"--sound=music", "(music)", "(music)"},
    };
    for (const auto& c : cases) {
        const auto result = run({c.option, "-o", "set", "tone.wav", "word.wav"});
        ASSERT_EQ(result.status, 0) << result.errors;
        std::istringstream lines(result.output);
        std::string first, second;
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_NE(first.find(std::string("dB band SNR at ") +
                             (c.tone[1] == 's' ? "100 Hz-5 kHz " : "50 Hz-10 kHz ") + c.tone),
                  std::string::npos)
            << c.option << ": " << first;
        EXPECT_NE(second.find(std::string("dB band SNR at ") +
                              (c.word[1] == 's' ? "100 Hz-5 kHz " : "50 Hz-10 kHz ") + c.word),
                  std::string::npos)
            << c.option << ": " << second;
    }
}

TEST_F(HifiSet, AFileItCannotUseStopsTheRunWithNothingReplaced) {
    three();
    test::write_file(dir / "set.nes", bytes{1, 2, 3});
    test::write_file(dir / "set.snd", bytes{4, 5});
    test::write_file(dir / "notes.wav", bytes(100, 'x'));
    test::run_sox(dir.path(), "-n -r 8000 -b 8 -c 1 long.wav trim 0 60");
    const struct {
        std::vector<std::string> files;
        std::string line;
    } cases[] = {
        {{"a.wav", "notes.wav", "c.wav"}, "tonerom: notes.wav: "},
        {{"a.wav", "Bee.wav", "gone.wav"}, "tonerom: gone.wav: No such file or directory\n"},
        {{"a.wav", "c.wav", "set.nes"},
         "tonerom: a.wav: the output set.nes would replace "
         "the input set.nes; choose another name\n"},
        // 180 s in all, where MMC3 holds about 122 at the fastest rate: the last long.wav is
        // the one that makes the set too long, and the refusal names it.
        {{"long.wav", "a.wav", "long.wav", "long.wav"},
         "tonerom: long.wav, with the 3 recordings before it in the set of 4: too long: 180."},
        {{"a.wav", "long.wav", "long.wav", "long.wav", "a.wav"},
         "tonerom: long.wav, with the 3 recordings before it in the set of 5: too long: 180.5"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"--mapper", "4", "-o", "set"};
        words.insert(words.end(), c.files.begin(), c.files.end());
        const auto result = run(words);
        EXPECT_EQ(result.status, 1) << c.line;
        EXPECT_TRUE(result.errors.starts_with(c.line)) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << c.line;
        EXPECT_EQ(test::read_file(dir / "set.nes"), (bytes{1, 2, 3})) << c.line;
        EXPECT_EQ(test::read_file(dir / "set.snd"), (bytes{4, 5})) << c.line;
    }
    const auto too_long = run({"--mapper", "4", "-o", "set", "long.wav", "long.wav", "long.wav"});
    EXPECT_NE(too_long.errors.find("an MMC3 image holds at most 122.6 s at 33143.9 Hz; it fits "
                                   "at --rate "),
              std::string::npos)
        << too_long.errors;
    // Automatic: MMC5 takes what MMC3's 512 KiB cannot, with its menu player in the last bank of
    // 8 KiB and the tiles in the CHR ROM after it.
    ASSERT_EQ(run({"-q", "-o", "set", "long.wav", "long.wav", "long.wav"}).status, 0);
    const bytes image = test::read_file(dir / "set.nes");
    ASSERT_EQ(image.size(), header_bytes + 64 * 16384 + chr_rom_bytes);
    EXPECT_EQ(image[6], 0x50);
    const std::span<const std::uint8_t> menu = builtin_menu_player(board::mmc5);
    const auto last_bank = image.end() - chr_rom_bytes - window_bytes;
    EXPECT_TRUE(std::equal(menu.begin(), menu.end() - vector_bytes, last_bank));
    EXPECT_TRUE(
        std::ranges::equal(builtin_chr_rom(board::mmc5), std::span(image).last(chr_rom_bytes)));
}

TEST_F(HifiSet, AnExportHoldsEverySoundByNumberAndTheStreamsAsTheImageHasThem) {
    three();
    ASSERT_EQ(run({"-q", "--export", "game", "-o", "set", "a.wav", "Bee.wav", "c.wav"}).status, 0);
    bytes banks = test::read_file(dir / "game/set-00.bin");
    const bytes second = test::read_file(dir / "game/set-01.bin");
    banks.insert(banks.end(), second.begin(), second.end());
    EXPECT_EQ(banks, test::read_file(dir / "set.snd"));
    const bytes inc = test::read_file(dir / "game/set.inc");
    const std::string text(inc.begin(), inc.end());
    for (const char* constant : {"TONEROM_SOUND_A = 0 ", "TONEROM_SOUND_BEE = 1 ",
                                 "TONEROM_SOUND_C = 2 ", "TONEROM_SOUNDS = 3 "})
        EXPECT_NE(text.find(constant), std::string::npos) << constant;
    const std::vector<table_row> rows = table_of(test::read_file(dir / "set.nes"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(text.find("\nBee_Q = " + std::to_string(rows[1].q) + " "), std::string::npos);
}

}  // namespace
}  // namespace tonerom
