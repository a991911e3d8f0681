// The --dmc run and --decode as a user meets them: the real binary on files of the test's own
// or made by sox, the samples' lengths, levels and rates, a batch with files it refuses, and the
// way back to a WAV file against the decode stated here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "audio/audio.h"
#include "dmc/dmc.h"
#include "hifi/hifi.h"
#include "hifi_support.h"
#include "sample/sample.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
using names = std::vector<std::string>;

constexpr int file_rate = 44100;

// The DMC playing `data` once from `level`: each bit, lowest first, adds 2 for a 1 and takes 2
// for a 0, a step that would leave 0..127 not taken.
std::vector<int> decoded(const bytes& data, int level) {
    std::vector<int> levels;
    for (const std::uint8_t byte : data)
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte >> bit) & 1)
                level += level <= 125 ? 2 : 0;
            else
                level -= level >= 2 ? 2 : 0;
            levels.push_back(level);
        }
    return levels;
}

// The 16-bit samples of a canonical WAV file, and its rate.
std::vector<int> wav_samples(const bytes& file, int* rate = nullptr) {
    EXPECT_GE(file.size(), 44u);
    if (rate) *rate = file[24] | file[25] << 8 | file[26] << 16 | file[27] << 24;
    std::vector<int> out;
    for (std::size_t at = 44; at + 1 < file.size(); at += 2)
        out.push_back(static_cast<std::int16_t>(file[at] | file[at + 1] << 8));
    return out;
}

class SampleRun : public ::testing::Test {
  protected:
    test::process_result run(const std::vector<std::string>& arguments) {
        return test::run_tool(dir.path(), arguments, true);
    }
    // A tone at 44.1 kHz lasting `periods` DMC periods at `hz`, less half a byte, so that the
    // periods it resamples to need exactly the bytes that many periods need.
    void tone(const std::string& name, double periods, double hz = dmc_rate_hz(15)) {
        const auto frames = static_cast<std::size_t>(std::lround(periods * file_rate / hz));
        std::vector<std::int16_t> samples(frames);
        for (std::size_t k = 0; k < frames; ++k)
            samples[k] = static_cast<std::int16_t>(
                12000 * std::sin(2 * 3.14159265 * 300 * static_cast<double>(k) / file_rate));
        test::write_file(dir / name, test::pcm16_wav(file_rate, samples));
    }
    test::scratch_dir dir;
};

TEST_F(SampleRun, LengthsAtTheUnitEdges) {
    struct edge {
        int needs;  // bytes the recording lasts
        int written;
    };
    // 16L + 1 bytes: a recording of 16 bytes takes 17, one of 4082 is too long.
    const edge edges[] = {{1, 1}, {16, 17}, {17, 17}, {18, 33}, {4080, 4081}, {4081, 4081}};
    for (const edge& e : edges) {
        tone("a.wav", 8.0 * e.needs - 4);
        const auto result = run({"--dmc", "a.wav"});
        EXPECT_EQ(result.status, 0) << e.needs << result.errors;
        EXPECT_EQ(test::read_file(dir / "a.dmc").size(), static_cast<std::size_t>(e.written))
            << e.needs;
        EXPECT_TRUE(result.output.starts_with("a.dmc: rate 15 (33143.9 Hz), " +
                                              std::to_string(e.written) +
                                              (e.written == 1 ? " byte, " : " bytes, ")))
            << result.output;
    }
    std::filesystem::remove(dir / "a.dmc");
    tone("a.wav", 8.0 * 4082 - 4);
    const auto result = run({"--dmc", "a.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "tonerom: a.wav: too long: 0.9851 s, and one DMC start plays at most 0.9850 s (4081 "
              "bytes) at 33143.9 Hz; it fits at --rate 24858\n");
    EXPECT_EQ(dir.entries(), names{"a.wav"});
}

// From levels 0, 64 and 127 the sample ends where it started, and plays the tone about where
// the start level lets it.
TEST_F(SampleRun, StartLevels) {
    tone("a.wav", 8 * 2000);
    for (const int level : {0, 64, 127}) {
        const auto result = run({"--dmc", "-q", "--start-level", std::to_string(level), "a.wav"});
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.output, "");
        const std::vector<int> levels = decoded(test::read_file(dir / "a.dmc"), level);
        EXPECT_EQ(levels.back(), level) << level;
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_GT(*high - *low, 20) << level;
        EXPECT_TRUE(level != 0 || *low == 0) << level;
        EXPECT_TRUE(level != 127 || *high == 127) << level;
        EXPECT_EQ(levels.front() % 2, level % 2);
    }
}

// At each of the 16 rates a tenth of a second takes the bytes its periods need; --rate fit takes
// the fastest rate a recording fits at, and says so when none is slow enough.
TEST_F(SampleRun, EveryRateAndTheFastestThatFits) {
    for (int index = 0; index < 16; ++index) {
        const double hz = dmc_rate_hz(index);
        const int bytes_needed = static_cast<int>(std::ceil((0.1 * hz + 4) / 8));
        tone("a.wav", 8.0 * bytes_needed - 4, hz);
        const auto result = run({"--dmc", "-r", std::to_string(hz), "a.wav"});
        ASSERT_EQ(result.status, 0) << index << result.errors;
        const int written = (bytes_needed - 1 + 15) / 16 * 16 + 1;
        EXPECT_EQ(test::read_file(dir / "a.dmc").size(), static_cast<std::size_t>(written));
        EXPECT_TRUE(result.output.starts_with("a.dmc: rate " + std::to_string(index) + " ("))
            << result.output;
    }
    struct fit {
        double seconds;
        int index;
    };
    // One start plays 32648 periods: 1.53 s at rate 13 (21306.8 Hz), 1.31 s at 14.
    for (const fit& f : {fit{0.9, 15}, fit{1.4, 13}, fit{1.55, 12}}) {
        tone("a.wav", f.seconds * dmc_rate_hz(15));
        const auto result = run({"--dmc", "--rate=fit", "a.wav"});
        EXPECT_TRUE(result.output.starts_with("a.dmc: rate " + std::to_string(f.index) + " ("))
            << f.seconds << ": " << result.output;
    }
    tone("a.wav", 8.0 * dmc_rate_hz(15));
    const auto result = run({"--dmc", "--rate", "fit", "a.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "tonerom: a.wav: too long: 8.00 s, and one DMC start plays at most 7.81 s (4081 "
              "bytes) even at the slowest rate, 4181.7 Hz\n");
}

// Many files: each NAME.dmc beside its file or in -t's folder, made when missing; a bad file and
// a too-long one each get one line, the others are converted all the same, and the run says 1.
TEST_F(SampleRun, ABatchWithFilesItRefuses) {
    std::filesystem::create_directory(dir / "sub");
    tone("a.wav", 8 * 300);
    test::run_sox(dir.path(), "-n -r 22050 -c 2 sub/b.flac synth 0.2 pinknoise fade 0 0.2 0.1");
    test::write_file(dir / "bad.wav", bytes{'R', 'I', 'F', 'F', 0, 1});
    tone("long.wav", 8 * 5000);
    const auto result = run({"--dmc", "a.wav", "bad.wav", "sub/b.flac", "long.wav"});
    EXPECT_EQ(result.status, 1);
    const std::regex line(
        R"((a\.dmc|sub/b\.dmc): rate 15 \(33143\.9 Hz\), \d+ bytes, 0\.\d{3} s, -?\d+\.\d dB as heard, (speech 100 Hz-5 kHz|wide 50 Hz-10 kHz))");
    std::istringstream lines(result.output);
    names shown;
    for (std::string text; std::getline(lines, text);) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        shown.push_back(text.substr(0, text.find(':')));
    }
    EXPECT_EQ(shown, (names{"a.dmc", "sub/b.dmc"}));
    EXPECT_EQ(result.errors,
              "tonerom: bad.wav: not an audio file of a known format\n"
              "tonerom: long.wav: too long: 1.21 s, and one DMC start plays at most 0.99 s (4081 "
              "bytes) at 33143.9 Hz; it fits at --rate 24858\n");
    EXPECT_EQ(dir.entries(), (names{"a.dmc", "a.wav", "bad.wav", "long.wav", "sub"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/b.dmc"));

    const auto into = run({"--dmc", "-q", "-t", "out", "a.wav", "sub/b.flac"});
    EXPECT_EQ(into.status, 0) << into.errors;
    EXPECT_EQ(test::read_file(dir / "out/a.dmc").size() % 16, 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/b.dmc"));

    const auto named = run({"--dmc", "-q", "-o", "kick", "a.wav"});
    EXPECT_EQ(named.status, 0) << named.errors;
    EXPECT_EQ(test::read_file(dir / "kick.dmc"), test::read_file(dir / "a.dmc"));

    // Two files of one name into one folder: the second would replace the first's sample.
    std::filesystem::copy(dir / "a.wav", dir / "sub/a.wav");
    const auto twice = run({"--dmc", "-q", "-t", "same", "a.wav", "sub/a.wav"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.errors,
              "tonerom: sub/a.wav: the output same/a.dmc would replace another "
              "output; choose another name\n");
    EXPECT_EQ(test::read_file(dir / "same/a.dmc"), test::read_file(dir / "a.dmc"));
}

// A replaced output keeps the permissions its old file had, where it took the umask's.
TEST_F(SampleRun, AReplacedOutputKeepsItsPermissions) {
    namespace fs = std::filesystem;
    tone("a.wav", 800);
    for (const fs::perms kept : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read}) {
        for (const char* name : {"a.dmc", "p.wav"}) {
            test::write_file(dir / name, bytes{1});
            fs::permissions(dir / name, kept);
        }
        const auto result = run({"--dmc", "-q", "--preview", "p.wav", "a.wav"});
        ASSERT_EQ(result.status, 0) << result.errors;
        for (const char* name : {"a.dmc", "p.wav"}) {
            EXPECT_EQ(fs::status(dir / name).permissions(), kept) << name;
            EXPECT_GT(fs::file_size(dir / name), 1u) << name;
        }
    }
}

// -t makes its folder as mkdir -p does, however it is spelled; a file in the way is named.
TEST_F(SampleRun, TheTargetFolderIsMadeWithTheFoldersAboveIt) {
    tone("a.wav", 800);
    test::write_file(dir / "file", bytes{1});
    for (const std::string folder : {"new/", "a/b/c", "a/b/c/", "./x//y/", "abs"}) {
        SCOPED_TRACE(folder);
        const std::string typed = folder == "abs" ? (dir / "abs/d").string() : folder;
        const auto result = run({"--dmc", "-q", "-t", typed, "a.wav"});
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(test::read_file(std::filesystem::path(dir / typed) / "a.dmc").size() % 16, 1u);
    }
    for (const std::string folder : {"file", "file/sub"}) {
        const auto result = run({"--dmc", "-q", "-t", folder, "a.wav"});
        EXPECT_EQ(result.status, 1) << folder;
        EXPECT_EQ(result.errors, "tonerom: " + folder + ": Not a directory\n");
    }
    EXPECT_EQ(test::read_file(dir / "file"), bytes{1});
}

// A batch of which every file fails leaves none of the folders -t made for it, and those that were
// there before as they were; one file converted keeps them all.
TEST_F(SampleRun, ABatchThatWritesNothingLeavesNoFolderItMade) {
    tone("a.wav", 800);
    test::write_file(dir / "bad.wav", bytes(100, 'x'));
    std::filesystem::create_directory(dir / "there");
    const struct {
        std::string folder;
        std::vector<std::string> files;
        std::vector<std::string> kept, gone;
    } cases[] = {
        {"new", {"gone.wav"}, {}, {"new"}},
        {"p/q/r/", {"gone.wav", "bad.wav"}, {}, {"p"}},
        {"there/s/t", {"bad.wav"}, {"there"}, {"there/s"}},
        {"there", {"gone.wav"}, {"there"}, {}},
        {"u/v", {"gone.wav", "a.wav"}, {"u/v/a.dmc"}, {"u/v/gone.dmc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> words = {"--dmc", "-q", "-t", c.folder};
        words.insert(words.end(), c.files.begin(), c.files.end());
        const auto result = run(words);
        EXPECT_EQ(result.status, 1) << result.errors;
        for (const std::string& path : c.kept) EXPECT_TRUE(std::filesystem::exists(dir / path));
        for (const std::string& path : c.gone) EXPECT_FALSE(std::filesystem::exists(dir / path));
    }
}

// --rate fit fits what a file holds, not what its header announces: the first half of a 2 s MP3,
// whose LAME header announces 2 s, and of a 5 s Ogg Vorbis file, whose last page is torn, fit
// where the same audio as a WAV file fits, and a line says each was cut short; a cut file of
// which nothing decodes is refused, where it made a sample of one byte.
TEST_F(SampleRun, ACutFileFitsByWhatItHolds) {
    test::run_sox(dir.path(), "-R -n -r 44100 -c 1 sweep.wav synth 2 sine 300-2000 vol 0.5");
    test::run_sox(dir.path(), "-R sweep.wav -C -2 lame.mp3");
    test::run_sox(dir.path(), "-R -n -r 44100 -c 2 noise.wav synth 5 pinknoise vol 0.5");
    test::run_sox(dir.path(), "-R noise.wav noise.ogg");
    test::run_sox(dir.path(), "-R -n -r 44100 -c 1 tone.wav synth 5 sine 440 vol 0.5");
    test::run_sox(dir.path(), "-R tone.wav tone.ogg");
    for (const char* name : {"lame.mp3", "noise.ogg", "tone.ogg"}) {
        const bytes whole = test::read_file(dir / name);
        test::write_file(dir / ("half-" + std::string(name)),
                         bytes(whole.begin(), whole.begin() + std::ssize(whole) / 2));
    }
    const auto rate_of = [](const std::string& line) {
        return line.substr(line.find(": rate ") + 7, line.find(" (") - line.find(": rate ") - 7);
    };
    const struct {
        const char* file;
        std::string cut;  // the warning's text after "ends at N.NN s"
    } cases[] = {
        {"half-lame.mp3", ", before the 2.00 s its header announces"},
        {"half-noise.ogg", ", where its stream marks no end: cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto cut = run({"--dmc", "--rate", "fit", "-o", "cut", c.file});
        ASSERT_EQ(cut.status, 0) << cut.errors;
        EXPECT_TRUE(std::regex_match(
            cut.errors, std::regex("tonerom: " + std::string(c.file) + ": ends at \\d\\.\\d\\d s" +
                                   std::regex_replace(c.cut, std::regex("\\."), "\\.") + "\n")))
            << cut.errors;
        test::run_sox(dir.path(), std::string(c.file) + " held.wav");
        const auto as_wav = run({"--dmc", "--rate", "fit", "-o", "held", "held.wav"});
        EXPECT_EQ(rate_of(cut.output), rate_of(as_wav.output)) << cut.output << as_wav.output;
    }
    const auto nothing = run({"--dmc", "half-tone.ogg"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.errors, "tonerom: half-tone.ogg: no audio samples\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "half-tone.dmc"));
}

// More refused files than the run may hold open at once, opened side by side: each is let go of
// when refused, and each gets its own reason.
// --sound says what every file of the batch is; without it each is judged by its own sound.
TEST_F(SampleRun, TheSoundSaidIsThatOfEveryFile) {
    tone("tone.wav", 8 * 2000);
    const std::string word = "cd '" + dir.path().string() + "' && espeak-ng -v en -w word.wav yes";
    ASSERT_EQ(std::system(word.c_str()), 0);
    const std::string speech = "speech 100 Hz-5 kHz", wide = "wide 50 Hz-10 kHz";
    const struct {
        const char* option;
        std::string tone, word;
    } cases[] = {
        {"--sound=auto", wide, speech},
        {"--sound=speech", speech, speech},
        {"--sound=music", wide, wide},
    };
    for (const auto& c : cases) {
        const auto result = run({"--dmc", c.option, "tone.wav", "word.wav"});
        ASSERT_EQ(result.status, 0) << result.errors;
        std::istringstream lines(result.output);
        std::size_t shown = 0;
        for (std::string text; std::getline(lines, text); ++shown) {
            const bool is_tone = text.starts_with("tone.dmc:");
            EXPECT_TRUE(text.ends_with(is_tone ? c.tone : c.word)) << c.option << ": " << text;
        }
        EXPECT_EQ(shown, 2u) << c.option;
    }
}

TEST_F(SampleRun, ManyRefusedFilesEachGetTheirLine) {
    std::string files;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "bad" + std::to_string(i) + ".wav";
        test::write_file(dir / name, bytes{'n', 'o', 't'});
        files += " " + name;
    }
    const std::string lines = test::shell_output(
        "cd '" + dir.path().string() + "' && ulimit -n 40 && '" + test::tool_path() + "' --dmc" +
        files + " 2>&1 | sed 's/bad[0-9]*/bad/' | sort | uniq -c");
    EXPECT_EQ(lines, "    100 tonerom: bad.wav: not an audio file of a known format\n");
}

TEST_F(SampleRun, CommandLinesThatCannotBeUsed) {
    tone("a.wav", 800);
    tone("b.wav", 800);
    const struct {
        std::vector<std::string> arguments;
        std::string what;
    } cases[] = {
        {{"--dmc"}, "missing file operand"},
        {{"--dmc", "-o", "x", "a.wav", "b.wav"},
         "-o names one output, and there are 2 files: use -t DIR"},
        {{"--dmc", "--preview", "p.wav", "a.wav", "b.wav"},
         "--preview previews one file, and there are 2"},
        {{"--dmc", "-o", "x", "-t", "d", "a.wav"},
         "-o names the output itself: use -o or -t, not both"},
        {{"--dmc", "--start-level", "128", "a.wav"},
         "invalid start level '128' (a level, 0 to 127)"},
        {{"--dmc", "--start-level=1.5", "a.wav"}, "invalid start level '1.5' (a level, 0 to 127)"},
        {{"--dmc", "--start-level=0x10", "a.wav"},
         "invalid start level '0x10' (a level, 0 to 127)"},
        {{"--dmc", "--start-level=1e1", "a.wav"}, "invalid start level '1e1' (a level, 0 to 127)"},
        {{"--dmc", "--start-level=-0", "a.wav"}, "invalid start level '-0' (a level, 0 to 127)"},
        {{"--dmc", "-r", "quick", "a.wav"}, "invalid rate 'quick' (a frequency in Hz)"},
        {{"--dmc", "--sound", "Speech", "a.wav"}, "invalid sound 'Speech' (speech, music or auto)"},
        {{"--dmc", "--mapper", "4", "a.wav"}, "unrecognized option '--mapper'"},
        {{"--dmc", "-o", "out/", "a.wav"},
         "invalid output name 'out/' (a folder: give the outputs' name in it, out/NAME)"},
        {{"--dmc", "-o", "..", "a.wav"},
         "invalid output name '..' (a folder: give the outputs' name in it, ../NAME)"},
        {{"--decode", "-o", "d/", "a.dmc"},
         "invalid output name 'd/' (a folder: give the outputs' name in it, d/NAME)"},
        {{"--decode"}, "missing file operand"},
        {{"--decode", "a.dmc", "b.dmc"}, "extra operand 'b.dmc'"},
        {{"--decode", "--dmc", "a.dmc"},
         "--dmc is another way in, and a command line takes one (its first word)"},
        {{"--dmc", "--hifi", "a.wav"},
         "--hifi is another way in, and a command line takes one (its first word)"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_EQ(result.errors, test::usage_error(c.what));
        EXPECT_EQ(dir.entries(), (names{"a.wav", "b.wav"})) << c.what;
    }
}

TEST_F(SampleRun, HelpNamesBothFormsAndEveryOption) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dmc", "--help"}, {"--decode", "-h"}}) {
        const auto result = run(words);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, sample_help_text());
    }
    const std::string help = sample_help_text();
    for (const char* option : {"tonerom --dmc [OPTION]... FILE...", "tonerom --decode",
                               "-o, --output=BASE", "-t, --target-directory=DIR", "-r, --rate=HZ",
                               "--start-level=N", "--no-mixer", "--sound=KIND", "--gain=DB",
                               "--encoder=NAME", "--preview=WAV", "-q, --quiet", "-V, --version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(hifi_help_text().find("tonerom --dmc"), std::string::npos);
}

// The way back: each level as (L - 64) * 512, resampled from the DMC rate to 48 kHz; a .dmc and
// the preview of the run that made it are the same file.
TEST_F(SampleRun, DecodeIsHowTheDmcPlaysAStream) {
    std::mt19937 random(9);
    bytes stream(1000);
    for (auto& b : stream) b = static_cast<std::uint8_t>(random() & 0xFF);
    for (std::size_t i = 200; i < 260; ++i) stream[i] = 0xFF;  // up to the clamp at 126
    test::write_file(dir / "ripped.snd", stream);
    const auto result = run({"--decode", "-r", "16885", "--start-level", "30", "ripped.snd"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    std::vector<float> expected;
    for (const int level : decoded(stream, 30)) expected.push_back((level - 64) * 512 / 32768.0f);
    expected = resample(expected, dmc_rate_hz(12), 48000, nullptr);
    int rate = 0;
    const std::vector<int> got = wav_samples(test::read_file(dir / "ripped.snd.wav"), &rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(got.size(), expected.size());
    // The resampler's ringing past full scale is clipped.
    long worst = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
        worst = std::max(worst, std::abs(got[k] - std::clamp(std::lround(expected[k] * 32768),
                                                             -32767L, 32767L)));
    EXPECT_LE(worst, 2);

    tone("a.wav", 8 * 900, dmc_rate_hz(12));
    ASSERT_EQ(
        run({"--dmc", "-q", "-r", "16885", "--start-level", "0", "--preview", "heard.wav", "a.wav"})
            .status,
        0);
    ASSERT_EQ(
        run({"--decode", "-r", "16885", "--start-level", "0", "-o", "back.wav", "a.dmc"}).status,
        0);
    EXPECT_EQ(test::read_file(dir / "back.wav"), test::read_file(dir / "heard.wav"));
    // Without -o the decode goes beside the sample and leaves the recording it came from alone.
    const bytes recording = test::read_file(dir / "a.wav");
    ASSERT_EQ(run({"--decode", "-r", "16885", "--start-level", "0", "a.dmc"}).status, 0);
    EXPECT_EQ(test::read_file(dir / "a.dmc.wav"), test::read_file(dir / "heard.wav"));
    EXPECT_EQ(test::read_file(dir / "a.wav"), recording);
    // -q is taken as by the other runs: the same file, and errors are still told.
    const auto quiet =
        run({"--decode", "-q", "-r", "16885", "--start-level", "0", "-o", "q.wav", "a.dmc"});
    EXPECT_EQ(quiet.status, 0) << quiet.errors;
    EXPECT_EQ(quiet.output + quiet.errors, "");
    EXPECT_EQ(test::read_file(dir / "q.wav"), test::read_file(dir / "heard.wav"));
    const auto quiet_missing = run({"--decode", "--quiet", "none.dmc"});
    EXPECT_EQ(quiet_missing.status, 1);
    EXPECT_EQ(quiet_missing.errors, "tonerom: none.dmc: No such file or directory\n");

    const auto itself = run({"--decode", "-o", "a.dmc", "a.dmc"});
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.errors,
              "tonerom: a.dmc: the output a.dmc would replace the input a.dmc; choose another "
              "name\n");
    const auto missing = run({"--decode", "none.dmc"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors, "tonerom: none.dmc: No such file or directory\n");
}

// --decode reads a pipe, a FIFO and standard input ("-", with -o) as --dmc does, where it took
// them for folders or for a file named "-"; a device and an empty stream are refused in words.
TEST_F(SampleRun, DecodeReadsAPipeOrStandardInputAndRefusesADeviceOrNothing) {
    bytes stream(500);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 37);
    test::write_file(dir / "k.dmc", stream);
    ASSERT_EQ(run({"--decode", "-o", "file.wav", "k.dmc"}).status, 0);
    const bytes decoded = test::read_file(dir / "file.wav");
    const std::string tool = "'" + test::tool_path() + "' --decode ";
    for (const std::string& command :
         {"cat k.dmc | " + tool + "-o piped.wav -", tool + "-o piped.wav - < k.dmc",
          "mkfifo fifo && (cat k.dmc > fifo &) && " + tool + "-o piped.wav fifo"}) {
        SCOPED_TRACE(command);
        std::filesystem::remove(dir / "piped.wav");
        std::filesystem::remove(dir / "fifo");
        EXPECT_EQ(test::shell_output("cd '" + dir.path().string() + "' && " + command +
                                     " 2>&1; echo \"status $?\""),
                  "status 0\n");
        EXPECT_EQ(test::read_file(dir / "piped.wav"), decoded);
    }
    test::write_file(dir / "empty.dmc", {});
    const struct {
        std::vector<std::string> words;
        int status;
        std::string errors;
    } refused[] = {
        {{"--decode", "-"},
         2,
         "tonerom: reading standard input needs -o OUT.wav, the output's name\n"
         "Try 'tonerom --help' for more information.\n"},
        {{"--decode", "-o", "d.wav", "/dev/null"},
         1,
         "tonerom: /dev/null: a device, not a file or a pipe\n"},
        {{"--decode", "empty.dmc"}, 1, "tonerom: empty.dmc: empty file\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.words.back());
        const auto before = dir.entries();
        const auto result = run(c.words);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(dir.entries(), before);
    }
}

// A stream whose decode would pass the 4 GiB a WAV file's sizes count (23.4 MB at the slowest
// rate plays 12.4 hours) is refused before anything is read or written; one of the most frames a
// header counts is the last that fits.
TEST_F(SampleRun, ADecodeTooLongForAWavFileIsRefused) {
    test::write_file(dir / "long.dmc", {});
    std::filesystem::resize_file(dir / "long.dmc", 24'000'000);  // sparse: no disk taken
    const auto refused = run({"--decode", "-r", "4182", "long.dmc"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              "tonerom: long.dmc: too long for a WAV file: 45914 s at 4181.7 Hz, and a 16-bit "
              "WAV file at 48000 Hz holds at most 44739 s\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"long.dmc"});
    const bytes header = wav16_header(wav16_most_frames, preview_rate);
    EXPECT_EQ(bytes(header.end() - 4, header.end()), (bytes{0xDA, 0xFF, 0xFF, 0xFF}));
    EXPECT_THROW(wav16_header(wav16_most_frames + 1, preview_rate), unhandled_error);
}

}  // namespace
}  // namespace tonerom
