// The hifi run as a user meets it: the real binary on files made by sox, its options, its
// outputs and the summary, and the one-line reports of a command line it cannot use (status 2)
// and of an input it refuses (status 1), after which every file is as it was; and the board
// chosen for a length, with the emulators the summary names for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <regex>

#include "audio/audio.h"
#include "hifi/hifi.h"
#include "hifi_support.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
using names = std::vector<std::string>;

class HifiRun : public ::testing::Test {
  protected:
    test::process_result run(const std::vector<std::string>& arguments) {
        return test::run_tool(dir.path(), arguments, true);
    }
    void tone(const std::string& name, double seconds = 1, int rate = 22050) {
        test::run_sox(dir.path(), "-n -r " + std::to_string(rate) + " -b 16 -c 1 '" + name +
                                      "' synth " + std::to_string(seconds) + " sine 440 vol 0.5");
    }
    test::scratch_dir dir;
};

// "-o set" and `count` times a.wav.
std::vector<std::string> many_files(std::size_t count) {
    std::vector<std::string> words = {"-o", "set"};
    words.insert(words.end(), count, "a.wav");
    return words;
}

TEST_F(HifiRun, CommandLinesThatCannotBeUsedSayWhatIsWrongAndTouchNothing) {
    tone("a.wav");
    const struct {
        std::vector<std::string> arguments;
        std::string what;
    } cases[] = {
        {{"-x", "a.wav"}, "invalid option -- 'x'"},
        {{"--frobnicate", "a.wav"}, "unrecognized option '--frobnicate'"},
        {{"--quiet=yes", "a.wav"}, "option '--quiet' doesn't allow an argument"},
        {{"-q", "a.wav", "-o"}, "option requires an argument -- 'o'"},
        {{"--hifi", "a.wav", "--rate"}, "option '--rate' requires an argument"},
        {{"-r", "fast", "a.wav"}, "invalid rate 'fast' (a frequency in Hz)"},
        {{"-r", "-5", "a.wav"}, "invalid rate '-5' (a frequency in Hz)"},
        {{"--mapper", "3", "a.wav"}, "invalid mapper '3' (4, 5, 17 or auto)"},
        {{"--gain", "loud", "a.wav"}, "invalid gain 'loud' (a number of dB, -200 to 200)"},
        {{"--gain=200.5", "a.wav"}, "invalid gain '200.5' (a number of dB, -200 to 200)"},
        {{"--encoder=best", "a.wav"}, "invalid encoder 'best' (search, track or classic)"},
        {{"--sound=noise", "a.wav"}, "invalid sound 'noise' (speech, music or auto)"},
        {{"--hifi"}, "missing file operand"},
        {{"-q"}, "missing file operand"},
        {{"--hifi", "a.wav", "b.wav"}, "several files make one image: name it with -o BASE"},
        {{"-o", "set", "--title", "T", "a.wav", "a.wav"},
         "--title names one recording; of several, each is named by its file"},
        {{"-o", "set", "--preview", "p.wav", "a.wav", "a.wav"},
         "--preview plays one recording, not several"},
        {{"-o", "set", "--player", "a.wav", "a.wav", "a.wav"},
         "--player replaces the player of one recording, not the menu's"},
        {many_files(65), "at most 64 files make one image"},
        {{"-q", "-"}, "reading standard input needs -o BASE, the outputs' name"},
        {{"-o", ".", "a.wav"},
         "invalid output name '.' (a folder: give the outputs' name in it, ./NAME)"},
        {{"-o", "out/.", "a.wav"},
         "invalid output name 'out/.' (a folder: give the outputs' name in it, out/./NAME)"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_EQ(result.errors, test::usage_error(c.what));
        EXPECT_EQ(result.output, "") << c.what;
        EXPECT_EQ(dir.entries(), names{"a.wav"}) << c.what;
    }
}

TEST_F(HifiRun, HelpNamesBothFormsAndEveryOptionAndVersionTheProjectVersion) {
    for (const char* help : {"-h", "--help"}) {
        const auto result = run({help});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, hifi_help_text());
        EXPECT_EQ(result.errors, "");
    }
    const std::string help = hifi_help_text();
    EXPECT_NE(help.find("tonerom NAME[.wav]"), std::string::npos);
    EXPECT_NE(help.find("tonerom --hifi [OPTION]... -o BASE FILE1 FILE2..."), std::string::npos);
    for (const char* option :
         {"--hifi", "-o, --output=BASE", "-r, --rate=HZ", "--player=FILE", "-q, --quiet",
          "--mapper=BOARD", "--title=TEXT", "--gain=DB", "--encoder=NAME", "--no-mixer",
          "--sound=KIND", "--preview=WAV", "-h, --help", "-V, --version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    for (const char* version : {"-V", "--version"})
        EXPECT_EQ(run({version}).output, "tonerom " TONEROM_VERSION "\n");
    EXPECT_EQ(dir.entries(), names{});
}

TEST_F(HifiRun, OutputsAreNamedFromTheInputAsTypedOrFromOutput) {
    std::filesystem::create_directory(dir / "sounds");
    tone("sounds/Bell.oga.wav");
    std::filesystem::rename(dir / "sounds/Bell.oga.wav", dir / "sounds/Bell.wav");
    ASSERT_EQ(run({"--hifi", "-q", "sounds/Bell.wav"}).status, 0);
    EXPECT_EQ(test::read_hifi_image(dir / "sounds", "Bell").fault, "");
    ASSERT_EQ(run({"-q", "-o", "out", "sounds/Bell.wav"}).status, 0);
    EXPECT_EQ(test::read_hifi_image(dir.path(), "out").fault, "");
    ASSERT_EQ(run({"-q", "--output=sounds/x.y", "sounds/Bell.wav"}).status, 0);
    EXPECT_EQ(dir.entries(), (names{"out.nes", "out.snd", "sounds"}));
    std::vector<std::string> in_sounds;
    for (auto& e : std::filesystem::directory_iterator(dir / "sounds"))
        in_sounds.push_back(e.path().filename().string());
    std::sort(in_sounds.begin(), in_sounds.end());
    EXPECT_EQ(in_sounds, (names{"Bell.nes", "Bell.snd", "Bell.wav", "x.y.nes", "x.y.snd"}));
}

TEST_F(HifiRun, TheRateIsTheNearestDmcRateAndTheSummarySaysWhatWasMade) {
    tone("a.wav", 2, 44100);
    const auto result = run({"--rate", "22050", "a.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const test::hifi_image image = test::read_hifi_image(dir.path(), "a");
    ASSERT_TRUE(image.complete) << image.fault;
    EXPECT_EQ(image.rate_byte, 13 | fixed_plan_flag);
    // 2 s at 1,789,773 / 84 Hz is 42,614 periods: Q = 333, so 5329 stream bytes and 2 banks.
    EXPECT_EQ(image.q, 333);
    EXPECT_EQ(image.image.size(), 16u + 2 * 16384);
    const std::string made =
        "Input:    a.wav\n"
        "Format:   WAV (Microsoft), Signed 16 bit PCM\n"
        "Audio:    1 channel, 44100 Hz, 2.00 s\n"
        "DMC rate: 13, 21306.8 Hz\n"
        "Stream:   a.snd: 5,329 bytes, plays 2.00 s\n"
        "Image:    a.nes: 32,784 bytes, 2 banks of 16 KiB, MMC3 (mapper 4)\n"
        "Plays in: every emulator, and flash cartridges up to 512 KiB\n";
    ASSERT_TRUE(result.output.starts_with(made)) << result.output;
    // Then how it was encoded and how close the console comes: a steady tone at 21 kHz, heard
    // as music, first in the wide band, with the gain chosen to stay clear of slope overload,
    // plays far above the classic encoder's few dB; then the figure as heard through the mixer,
    // when it reads otherwise or the tone was encoded for the mixer's curve.
    std::smatch figures;
    const std::string rest = result.output.substr(made.size());
    ASSERT_TRUE(std::regex_match(
        rest, figures,
        std::regex("Encoder:  search, gain (-?[0-9]+\\.[0-9]) dB, ([0-9]+\\.[0-9]) % of the "
                   "recording in slope overload\n"
                   "Fidelity: ([0-9]+\\.[0-9]) dB band SNR at 50 Hz-10 kHz \\(music\\), "
                   "([0-9]+\\.[0-9]) dB at 100 Hz-5 kHz\n"
                   "(As heard: ([0-9]+\\.[0-9]) dB at 50 Hz-10 kHz, (encoded for|through) the "
                   "mixer's curve\n)?")))
        << rest;
    EXPECT_LT(std::stod(figures[2]), 1.0);
    EXPECT_GT(std::stod(figures[3]), 10.0);
    EXPECT_GT(std::stod(figures[4]), 15.0);
    if (figures[5].matched && figures[7] == "through") {
        EXPECT_NE(figures[6], figures[3]);
    }
    EXPECT_EQ(result.errors, "");

    const auto quiet = run({"--quiet", "--mapper=17", "a.wav"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output + quiet.errors, "");
}

TEST_F(HifiRun, TheEmulatorsNamedForEachBoardAndSize) {
    const struct {
        board kind;
        long banks;
        std::string players;
    } cases[] = {
        {board::mapper17, 2, "MAME, Nestopia, mednafen, Mesen"},
        {board::mapper17, 16, "MAME, Nestopia, mednafen, Mesen"},
        {board::mapper17, 32, "MAME, mednafen, Mesen"},
        {board::mapper17, 64, "mednafen, Mesen"},
        {board::mmc3, 32, "every emulator, and flash cartridges up to 512 KiB"},
        {board::mmc5, 32, "every emulator, and the EverDrive N8 and N8 Pro"},
        {board::mmc5, 64, "every emulator, and the EverDrive N8 Pro"},
    };
    for (const auto& c : cases) EXPECT_EQ(players_of(c.kind, c.banks), c.players) << c.banks;
}

// Each board to the last period its image holds and one past it: auto takes MMC3, then MMC5, then
// refuses; a board asked for is kept to its own limit.
TEST(BoardChoice, EachBoardToItsLastPeriodAndOnePast) {
    const auto last = [](board kind) { return 8 * played_byte_count(largest_q(kind)); };
    const struct {
        board_choice asked;
        std::int64_t periods;
        board chosen;
        std::string refused;  // what the refusal names, or empty
    } cases[] = {
        {board_choice::automatic, last(board::mmc3), board::mmc3, ""},
        {board_choice::automatic, last(board::mmc3) + 1, board::mmc5, ""},
        {board_choice::automatic, last(board::mmc5), board::mmc5, ""},
        {board_choice::automatic, last(board::mmc5) + 1, board::mmc5, "an MMC5 image holds"},
        {board_choice::mmc3, last(board::mmc3) + 1, board::mmc3, "an MMC3 image holds"},
        {board_choice::mmc5, 1, board::mmc5, ""},
        {board_choice::mapper17, last(board::mapper17), board::mapper17, ""},
        {board_choice::mapper17, last(board::mapper17) + 1, board::mapper17,
         "a mapper 17 image holds"},
    };
    test::test_platform os;
    for (const auto& c : cases) {
        hifi_options options;
        options.board = c.asked;
        hifi_run run(os, options);
        const std::int64_t periods[] = {c.periods};
        const std::string refusal = choose_board(run, periods);
        EXPECT_EQ(run.image_board, c.chosen) << c.periods;
        if (c.refused.empty())
            EXPECT_EQ(refusal, "") << c.periods;
        else
            EXPECT_NE(refusal.find(c.refused), std::string::npos) << refusal;
    }
}

TEST_F(HifiRun, TheFolderPlayerFileIsNotUsedButANamedPlayerIs) {
    tone("a.wav");
    const bytes folder_player(300, 0x11), named_player(200, 0x22);
    test::write_file(dir / "tonerom.dat", folder_player);
    test::write_file(dir / "mine.dat", named_player);
    ASSERT_EQ(run({"-q", "a.wav"}).status, 0);
    const bytes built_in = test::read_file(dir / "a.nes");
    EXPECT_NE(built_in[16], 0x11);
    ASSERT_EQ(run({"-q", "--player", "mine.dat", "a.wav"}).status, 0);
    const bytes image = test::read_file(dir / "a.nes");
    EXPECT_EQ(bytes(image.begin() + 16, image.begin() + 16 + 194), bytes(194, 0x22));
    EXPECT_EQ(bytes(image.end() - 6, image.end()), bytes(6, 0x22));  // its vectors
}

// The image holds the title folded to the player's font, and the summary says so when that is
// more than upper-casing: accents folded, a character the font lacks, a title cut at 28.
TEST_F(HifiRun, TheSummaryShowsATitleAsThePlayerShowsIt) {
    tone("a.wav");
    const struct {
        std::string title, held, line;  // the summary's Title line, or empty for none
    } cases[] = {
        {"\xC3\x89ric M\xC3\xBCller", "ERIC MULLER",
         "Title:    \xC3\x89ric M\xC3\xBCller (shown as ERIC MULLER)\n"},
        {"Tada 2", "TADA 2", ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "--", "Title:    \xE6\x97\xA5\xE6\x9C\xAC (shown as --)\n"},
        {"a fairly long title of thirty", "A FAIRLY LONG TITLE OF THIRT",
         "Title:    a fairly long title of thirty (shown as A FAIRLY LONG TITLE OF THIRT)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        const auto result = run({"--title", c.title, "a.wav"});
        ASSERT_EQ(result.status, 0) << result.errors;
        const auto at = result.output.find("Title:");
        EXPECT_EQ(at == std::string::npos
                      ? ""
                      : result.output.substr(at, result.output.find('\n', at) + 1 - at),
                  c.line);
        const bytes image = test::read_file(dir / "a.nes");
        const auto title = image.begin() + header_bytes + title_offset;
        EXPECT_EQ(std::string(title, std::find(title, title + 29, 0)), c.held);
    }
}

// A player template is its code, ending before the parameters at $1000, then its 6 bytes of
// vectors: any other size is refused before anything is written, where a short one failed the
// build and a long one made an image longer than its banks.
TEST_F(HifiRun, APlayerOfAWrongSizeIsRefusedBeforeAnythingIsWritten) {
    tone("a.wav");
    const bytes old_image(40000, 0x77);
    for (const std::size_t size : {0, 3, 6, 4103, 1'000'000}) {
        SCOPED_TRACE(size);
        test::write_file(dir / "a.nes", old_image);
        test::write_file(dir / "p.dat", bytes(size, 0xEA));
        const auto result = run({"-q", "--player", "p.dat", "a.wav"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "tonerom: p.dat: " + std::to_string(size) +
                                     " bytes, not a player template: one holds 7 to 4102 bytes, "
                                     "its code (at most 4096) and its 6 bytes of vectors\n");
        EXPECT_EQ(test::read_file(dir / "a.nes"), old_image);
        EXPECT_EQ(dir.entries(), (names{"a.nes", "a.wav", "p.dat"}));
    }
    for (const std::size_t size : {7, 4102}) {
        SCOPED_TRACE(size);
        test::write_file(dir / "p.dat", bytes(size, 0xEA));
        const auto result = run({"-q", "--player", "p.dat", "a.wav"});
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(test::read_file(dir / "a.nes").size(), 32'784u);
    }
}

TEST_F(HifiRun, TooLongARecordingIsRefusedWithTheLongestAndTheRateAtWhichItFits) {
    // Silence, quick for sox to write. A stream leaves 8 KiB before it and the last 8 KiB bank:
    // in 64 banks of 16 KiB at most 1,032,192 bytes, Q = 64,511, played as 125 full windows of
    // 8195 bytes and 8179 more: 8,260,432 periods, 249.2 s at 33143.9 Hz. 300 s fits at the
    // next rate down, 24858 Hz (7.46 million periods). MMC5, where it goes past MMC3, holds as
    // much as mapper 17.
    test::run_sox(dir.path(), "-n -r 8000 -b 8 -c 1 long.wav trim 0 300");
    const auto result = run({"--hifi", "long.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "tonerom: long.wav: too long: 300.0 s, and an MMC5 image holds at most 249.2 s "
              "at 33143.9 Hz; it fits at --rate 24858\n");
    EXPECT_EQ(dir.entries(), names{"long.wav"});
    const auto mapper17 = run({"--mapper", "17", "long.wav"});
    EXPECT_EQ(mapper17.errors,
              "tonerom: long.wav: too long: 300.0 s, and a mapper 17 image holds at most 249.2 s "
              "at 33143.9 Hz; it fits at --rate 24858\n");
    const auto at_that_rate = run({"-q", "--rate", "24858", "long.wav"});
    EXPECT_EQ(at_that_rate.status, 0) << at_that_rate.errors;
    // The PRG, then MMC5's 8 KiB of CHR ROM.
    EXPECT_EQ(test::read_hifi_image(dir.path(), "long").image.size(), 16u + 64 * 16384 + 8192);

    // MMC3's 32 banks hold 507,904 bytes: Q = 31,743, 61 full windows and 8179 bytes,
    // 4,064,592 periods, 163.5 s at 24858 Hz; 300 s needs 3.78 million at 12604 Hz. And 2000 s
    // fits no board at any rate.
    const auto mmc3 = run({"--mapper", "4", "--rate", "24858", "long.wav"});
    EXPECT_NE(mmc3.errors.find("an MMC3 image holds at most 163.5 s at 24858.0 Hz; it fits at "
                               "--rate 12604"),
              std::string::npos)
        << mmc3.errors;
    test::run_sox(dir.path(), "-n -r 8000 -b 8 -c 1 longer.wav trim 0 2000");
    const auto never = run({"-r", "4000", "longer.wav"});
    EXPECT_EQ(never.status, 1);
    EXPECT_TRUE(never.errors.ends_with("at 4181.7 Hz; it is too long at every rate\n"))
        << never.errors;
}

// Past MMC3's 512 KiB the image is MMC5's, which every emulator plays; a mapper-17 image (asked
// for) names MMC5 for them, unless it would have been MMC3 anyway.
TEST_F(HifiRun, PastMmc3TheImageIsMmc5AndAMapper17OneSaysSo) {
    // 200 s: 6.63 million periods at 33143.9 Hz, past MMC3's 4,064,592; at 16885 Hz 3.38
    // million, within.
    test::run_sox(dir.path(), "-n -r 8000 -b 8 -c 1 long.wav trim 0 200");
    const auto result = run({"--hifi", "long.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.output.find("Image:    long.nes: 1,056,784 bytes, 64 banks of 16 KiB, MMC5 "
                                 "(mapper 5)\nPlays in: every emulator, and the EverDrive N8 "
                                 "Pro\nEncoder:"),
              std::string::npos)
        << result.output;
    const auto mapper17 = run({"--mapper", "17", "long.wav"});
    ASSERT_EQ(mapper17.status, 0) << mapper17.errors;
    EXPECT_NE(mapper17.output.find("mapper 17\nPlays in: mednafen, Mesen\nFor every emulator: "
                                   "--mapper=5, an MMC5 image at this rate\nEncoder:"),
              std::string::npos)
        << mapper17.output;
    const auto there = run({"--rate", "16885", "long.wav"});
    ASSERT_EQ(there.status, 0) << there.errors;
    EXPECT_NE(there.output.find(", MMC3 (mapper 4)\nPlays in: every emulator"), std::string::npos)
        << there.output;
    EXPECT_EQ(there.output.find("For every emulator"), std::string::npos) << there.output;
    // Made mapper 17 by choice, though it fits MMC3 at its rate: the choice stands.
    tone("short.wav");
    const auto chosen = run({"--mapper", "17", "short.wav"});
    EXPECT_NE(chosen.output.find(", mapper 17\n"), std::string::npos) << chosen.output;
    EXPECT_EQ(chosen.output.find("For every emulator"), std::string::npos) << chosen.output;
    // MMC5 by choice at any size: its CHR ROM after the smallest PRG.
    const auto small = run({"--mapper", "5", "short.wav"});
    ASSERT_EQ(small.status, 0) << small.errors;
    EXPECT_NE(small.output.find("Image:    short.nes: 40,976 bytes, 2 banks of 16 KiB, MMC5 "
                                "(mapper 5)\nPlays in: every emulator, and the EverDrive N8 and "
                                "N8 Pro\n"),
              std::string::npos)
        << small.output;
}

TEST_F(HifiRun, AnExportHoldsTheImagesStreamInBankFilesAndMustFitMmc3) {
    tone("Bell.wav", 3);  // 99,432 periods: a stream of 12,433 bytes, two bank files
    const auto result = run({"-q", "--export", "game", "Bell.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    bytes banks = test::read_file(dir / "game/Bell-00.bin");
    EXPECT_EQ(banks.size(), 8192u);
    const bytes second = test::read_file(dir / "game/Bell-01.bin");
    banks.insert(banks.end(), second.begin(), second.end());
    EXPECT_EQ(banks, test::read_file(dir / "Bell.snd"));
    EXPECT_TRUE(std::filesystem::exists(dir / "game/Bell.inc"));

    // 200 s fits an MMC5 or a mapper-17 image at the fastest rate, but not the export's 32 banks
    // of an MMC3 game.
    test::run_sox(dir.path(), "-n -r 8000 -b 8 -c 1 long.wav trim 0 200");
    for (const char* mapper : {"auto", "5", "17"}) {
        const auto too_long = run({"--mapper", mapper, "--export", "long", "long.wav"});
        EXPECT_EQ(too_long.status, 1);
        EXPECT_EQ(too_long.errors,
                  "tonerom: long.wav: too long to export: 200.0 s, and an export for an MMC3 game "
                  "holds at most 122.6 s at 33143.9 Hz; it fits at --rate 16885\n")
            << mapper;
        EXPECT_FALSE(std::filesystem::exists(dir / "long.nes")) << mapper;
        EXPECT_FALSE(std::filesystem::exists(dir / "long")) << mapper;
    }
}

// An export folder that would not be replaced (a symbolic link, a folder holding a file that no
// export wrote, a file, one in a folder that is not there): refused in one line that says so,
// before any output is replaced; the link, what it points to and the folder as they were.
TEST_F(HifiRun, AnExportFolderThatCannotBeReplacedIsRefusedBeforeAnythingIsReplaced) {
    tone("Bell.wav");
    ASSERT_EQ(run({"-q", "--export", "earlier", "Bell.wav"}).status, 0);
    const auto files_of = [&](const char* folder) {
        std::map<std::string, bytes> files;
        for (const auto& e : std::filesystem::directory_iterator(dir / folder))
            files[e.path().filename().string()] = test::read_file(e.path());
        return files;
    };
    const auto earlier = files_of("earlier");
    // The user's own code kept beside an earlier export's assets.
    std::filesystem::copy(dir / "earlier", dir / "game");
    test::write_file(dir / "game/mygame.s", bytes{'n', 'o', 'p'});
    const auto game = files_of("game");
    test::write_file(dir / "notes", bytes{'h', 'i'});
    const bytes old_image(40000, 0x77), old_stream(3000, 0x33);
    std::filesystem::create_directory_symlink("earlier", dir / "to-earlier");
    std::filesystem::create_directory_symlink("not-made-yet", dir / "to-nothing");
    const std::string link = ": is a symbolic link; give --export a folder's name, not a link's";
    const std::string advice = "; give --export a new folder, an empty one or an earlier export's";
    const struct {
        std::string folder, error;
    } cases[] = {
        {"to-earlier", link},
        {"to-nothing", link},
        {"to-earlier/", link},
        {"to-nothing//", link},
        {"game", ": holds mygame.s, which tonerom did not write" + advice},
        {"game/", ": holds mygame.s, which tonerom did not write" + advice},
        {"notes", ": is not a folder" + advice},
        {"absent/game", ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test::write_file(dir / "Bell.nes", old_image);
        test::write_file(dir / "Bell.snd", old_stream);
        const auto before = dir.entries();
        const auto result = run({"--export", c.folder, "Bell.wav"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "tonerom: " + c.folder + c.error + "\n");
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(test::read_file(dir / "Bell.nes"), old_image);
        EXPECT_EQ(test::read_file(dir / "Bell.snd"), old_stream);
        EXPECT_EQ(std::filesystem::read_symlink(dir / "to-earlier"), "earlier");
        EXPECT_EQ(std::filesystem::read_symlink(dir / "to-nothing"), "not-made-yet");
        EXPECT_FALSE(std::filesystem::exists(dir / "not-made-yet"));
        EXPECT_EQ(files_of("earlier"), earlier);
        EXPECT_EQ(files_of("game"), game);
    }
}

TEST(HifiOptions, DefaultsComeFromTheInputsNameAndEveryOptionIsKept) {
    const struct {
        std::vector<std::string> words;
        std::string input, base, title;
    } defaults[] = {
        {{"--hifi", "sounds/Bell.oga"}, "sounds/Bell.oga", "sounds/Bell", "Bell"},
        {{"-q", "a.b.FLAC"}, "a.b.FLAC", "a.b", "a.b"},
        {{"-q", "dir.d/noext"}, "dir.d/noext", "dir.d/noext", "noext"},
        {{"-q", ".hidden"}, ".hidden", ".hidden", ".hidden"},
        {{"-o", "x/y", "--title", "", "--", "-dash.wav"}, "-dash.wav", "x/y", ""},
        {{"-o", "out/Bell.v2", "-"}, "-", "out/Bell.v2", "Bell"},
    };
    for (const auto& n : defaults) {
        const hifi_command c = parse_hifi_command(n.words);
        ASSERT_EQ(c.what, hifi_command::action::convert) << n.input << ": " << c.error;
        EXPECT_EQ(c.options.inputs, names{n.input});
        EXPECT_EQ(c.options.output_base, n.base) << n.input;
        EXPECT_EQ(c.options.titles, names{n.title}) << n.input;
    }
    // Several files: one image named by -o, each title from its file's name; 64 at most.
    const hifi_options set =
        parse_hifi_command(names{"-o", "all", "a/Bell.oga", "b.wav", "--", "-c.flac"}).options;
    EXPECT_EQ(set.inputs, (names{"a/Bell.oga", "b.wav", "-c.flac"}));
    EXPECT_EQ(set.titles, (names{"Bell", "b", "-c"}));
    EXPECT_EQ(set.output_base, "all");
    EXPECT_EQ(parse_hifi_command(many_files(64)).options.inputs.size(), 64u);

    const std::vector<std::string> all = {
        "--rate=8000",     "--player",  "p.dat", "--mapper", "17",     "--gain",  "-3.5",
        "--encoder=track", "--preview", "h.wav", "-q",       "in.wav", "--title", "T"};
    const hifi_options o = parse_hifi_command(all).options;
    EXPECT_TRUE(o.through_mixer);
    EXPECT_FALSE(parse_hifi_command(names{"--no-mixer", "in.wav"}).options.through_mixer);
    EXPECT_EQ(o.sound, sound_kind::automatic);
    for (const auto& [word, kind] : {std::pair{"--sound=speech", sound_kind::speech},
                                     {"--sound=music", sound_kind::music},
                                     {"--sound=auto", sound_kind::automatic}})
        EXPECT_EQ(parse_hifi_command(names{word, "in.wav"}).options.sound, kind) << word;
    EXPECT_EQ(o.rate_hz, 8000);
    EXPECT_EQ(o.player, "p.dat");
    EXPECT_EQ(o.board, board_choice::mapper17);
    EXPECT_EQ(o.gain_db, -3.5);
    EXPECT_EQ(o.encoder, encoder_kind::track);
    EXPECT_EQ(o.preview, "h.wav");
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.titles, names{"T"});
    EXPECT_EQ(parse_hifi_command(std::vector<std::string>{"x.wav"}).options.rate_hz,
              dmc_top_rate_hz);
}

// The figure as heard the summary gives: its own line, or the levels' when it reads the same.
double heard_figure(const std::string& summary) {
    std::smatch m;
    if (std::regex_search(summary, m, std::regex("\nAs heard: ([0-9.-]+) dB")) ||
        std::regex_search(summary, m, std::regex("\nFidelity: ([0-9.-]+) dB")))
        return std::stod(m[1]);
    return -99;
}

// A loud tone swings over most of the levels, where the mixer's curve bends it: encoded for the
// curve it plays closer as heard than encoded for the levels. A voice stays about mid-scale,
// where the curve is nearly straight: its stream is the one --no-mixer makes (on a short voice
// the curve's worth is within about 0.15 dB either way, the luck of its granular noise; this one
// plays within 0.01 dB, well inside the margin). --no-mixer never encodes for the curve.
TEST_F(HifiRun, ALoudRecordingIsEncodedForTheMixersCurveAndAVoiceKeepsItsStream) {
    const struct {
        const char* name;
        std::string make;
        bool curve;
    } cases[] = {
        {"loud tone", "sox -n -r 44100 -b 16 sound.wav synth 1.5 sine 330 vol 0.95", true},
        {"voice", "espeak-ng -v en+f3 -w sound.wav 'She sells six fish by the sea.'", false},
    };
    for (const auto& c : cases) {
        const std::string line = "cd '" + dir.path().string() + "' && " + c.make;
        ASSERT_EQ(std::system(line.c_str()), 0) << c.name;
        const auto mixed = run({"--hifi", "sound.wav"});
        ASSERT_EQ(mixed.status, 0) << c.name << mixed.errors;
        const auto levels = run({"--no-mixer", "-o", "levels", "sound.wav"});
        ASSERT_EQ(levels.status, 0) << c.name << levels.errors;
        const std::string curve_said = "encoded for the mixer's curve";
        EXPECT_EQ(mixed.output.find(curve_said) != std::string::npos, c.curve) << mixed.output;
        EXPECT_EQ(levels.output.find(curve_said), std::string::npos) << levels.output;
        if (c.curve)
            EXPECT_GT(heard_figure(mixed.output), heard_figure(levels.output) + 0.5)
                << mixed.output << levels.output;
        else
            EXPECT_EQ(test::read_file(dir / "sound.snd"), test::read_file(dir / "levels.snd"))
                << c.name;
    }
}

TEST_F(HifiRun, GainScalesTheSoundAndEveryEncoderNameRuns) {
    tone("a.wav");
    // The swing of the played levels, the start and the silent end left out.
    auto swing = [&] {
        const test::hifi_image image = test::read_hifi_image(dir.path(), "a");
        const std::vector<std::uint8_t> levels = played_levels(image.stream, image.q);
        const auto [low, high] = std::minmax_element(levels.begin() + 2000, levels.end() - 2000);
        return *high - *low;
    };
    ASSERT_EQ(run({"-q", "a.wav"}).status, 0);
    const bytes plain = test::read_file(dir / "a.snd");
    EXPECT_GT(swing(), 20);
    ASSERT_EQ(run({"-q", "--gain", "-200", "a.wav"}).status, 0);
    EXPECT_LE(swing(), 4);  // silence: the level only steps up and down around where it is
    // search is the default; the other two make streams of their own.
    std::vector<bytes> streams;
    for (const char* name : {"search", "track", "classic"}) {
        ASSERT_EQ(run({"-q", "--encoder", name, "a.wav"}).status, 0) << name;
        streams.push_back(test::read_file(dir / "a.snd"));
    }
    EXPECT_EQ(streams[0], plain);
    EXPECT_NE(streams[1], plain);
    EXPECT_NE(streams[2], plain);
    EXPECT_NE(streams[1], streams[2]);
}

}  // namespace
}  // namespace tonerom
