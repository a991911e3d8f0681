// The command-line room: the rule that no output replaces an input or another output, and an
// input named by a shell pattern that matched nothing.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

class OutputNames : public test::in_scratch_dir {};

// Names are compared as they are found: without "./", in the letter case of the entry there.
TEST_F(OutputNames, RefuseWhatWouldReplaceAnInputOrAnotherOutput) {
    test::write_file(dir / "Kick.wav", bytes(4, 1));
    std::filesystem::create_directory(dir / "sub");
    const struct {
        std::vector<std::string> claims;  // in turn; the refusal is the last one's
        std::string refusal;
    } cases[] = {
        {{"kick.snd", "kick.nes"}, ""},
        {{"./Kick.wav"},
         "the output ./Kick.wav would replace the input Kick.wav; choose another name"},
        {{"kick.WAV"}, "the output kick.WAV would replace the input Kick.wav; choose another name"},
        {{"sub/a.dmc", "sub/./a.dmc"},
         "the output sub/./a.dmc would replace another output; choose another name"},
    };
    for (const auto& c : cases) {
        test::test_platform os;
        output_names names(os);
        names.add_input("Kick.wav");
        std::string refusal;
        for (const std::string& claim : c.claims) refusal = names.claim(claim);
        EXPECT_EQ(refusal, c.refusal) << c.claims.back();
    }
}

// `tonerom --dmc -t out *.ogg` where no Ogg file is: the shell passes the pattern on, and the
// runs with options say there is no such file, as for any missing input.
TEST(Cli, APatternThatMatchedNothingIsNoSuchFile) {
    test::scratch_dir dir;
    const std::vector<std::vector<std::string>> runs = {
        {"--hifi", "-q", "*.ogg"},
        {"--dmc", "-q", "-t", "out", "*.ogg"},
        {"--decode", "kick?.dmc"},
    };
    for (const auto& words : runs) {
        const auto result = test::run_tool(dir.path(), words, true);
        EXPECT_EQ(result.status, 1) << words[0];
        EXPECT_EQ(result.errors, "tonerom: " + words.back() + ": No such file or directory\n")
            << words[0];
    }
}

// A recording silent in a band has no SNR there: each summary says so in words, where it printed
// "inf dB", and a sound beside it keeps its figure.
TEST(Cli, ASilentRecordingsFidelityIsSaidInWords) {
    test::scratch_dir dir;
    test::run_sox(dir.path(), "-D -n -r 22050 -b 16 -c 1 quiet.wav trim 0 0.2");
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 tone.wav synth 0.2 sine 440 vol 0.5");
    const struct {
        std::vector<std::string> words;
        std::string line;  // the start of the summary line that holds the figures
    } cases[] = {
        {{"--dmc", "quiet.wav"}, "quiet.dmc: rate 15"},
        {{"--hifi", "-o", "one", "quiet.wav"}, "Fidelity: n/a (silent) band SNR at "},
        {{"--hifi", "--pcm", "-o", "pcm", "quiet.wav"}, "Fidelity: n/a (silent) band SNR at "},
        {{"--hifi", "-o", "set", "quiet.wav", "tone.wav"}, "1. quiet: 0.20 s, n/a (silent) band"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto result = test::run_tool(dir.path(), c.words, true);
        ASSERT_EQ(result.status, 0) << result.errors;
        const std::size_t at = result.output.find(c.line);
        ASSERT_NE(at, std::string::npos) << result.output;
        const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
        EXPECT_NE(line.find("n/a (silent)"), std::string::npos) << line;
        EXPECT_EQ(result.output.find("inf"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("nan"), std::string::npos) << result.output;
    }
    // The sound in the set keeps its figure in dB.
    const auto set = test::run_tool(dir.path(), {"--hifi", "-o", "set2", "tone.wav", "quiet.wav"});
    EXPECT_NE(set.output.find("1. tone: 0.20 s, "), std::string::npos) << set.output;
    EXPECT_EQ(set.output.find("1. tone: 0.20 s, n/a"), std::string::npos) << set.output;
}

// A float WAV file made by sox, its samples past `data` changed by `change` (k, the sample).
void change_float_samples(const std::filesystem::path& file,
                          const std::function<float(std::size_t, float)>& change) {
    bytes wav = test::read_file(file);
    const std::string text(wav.begin(), wav.end());
    const std::size_t data = text.find("data");
    ASSERT_NE(data, std::string::npos);
    for (std::size_t at = data + 8, k = 0; at + 4 <= wav.size(); at += 4, ++k) {
        float x;
        std::memcpy(&x, &wav[at], 4);
        x = change(k, x);
        std::memcpy(&wav[at], &x, 4);
    }
    test::write_file(file, wav);
}

// One sample of 1e38 in a float WAV file takes a gain that leaves the rest silent: every run says
// so, where the image was silent without a word; a recording loud throughout at that size plays,
// and -q says nothing.
TEST(Cli, ARecordingSilentAtAnyGainTheConsolePlaysIsSaid) {
    test::scratch_dir dir;
    for (const char* name : {"spike.wav", "loud.wav"})
        test::run_sox(dir.path(), std::string("-D -n -r 22050 -b 32 -e floating-point -c 1 ") +
                                      name + " synth 0.2 sine 440 vol 0.5");
    change_float_samples(dir / "spike.wav",
                         [](std::size_t k, float x) { return k == 1000 ? 1e38f : x; });
    change_float_samples(dir / "loud.wav", [](std::size_t, float x) { return x * 1e30f; });
    const std::string warning =
        "tonerom: spike.wav: silent at any gain the console can play: its loudest samples take a "
        "gain of -";
    const struct {
        std::vector<std::string> words;
        bool warned;
    } cases[] = {
        {{"--dmc", "spike.wav"}, true},
        {{"--hifi", "-o", "h", "spike.wav"}, true},
        {{"--hifi", "--pcm", "-o", "p", "spike.wav"}, true},
        {{"--hifi", "-o", "set", "loud.wav", "spike.wav"}, true},
        {{"--dmc", "-q", "spike.wav"}, false},
        {{"--hifi", "-q", "-o", "hq", "spike.wav"}, false},
        {{"--hifi", "-q", "--pcm", "-o", "pq", "spike.wav"}, false},
        {{"--dmc", "loud.wav"}, false},
        {{"--hifi", "-o", "l", "loud.wav"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + c.words.back());
        const auto result = test::run_tool(dir.path(), c.words, true);
        EXPECT_EQ(result.status, 0) << result.errors;
        if (c.warned) {
            EXPECT_TRUE(result.errors.starts_with(warning)) << result.errors;
            EXPECT_NE(result.errors.find(" % of it reaches a level step\n"), std::string::npos)
                << result.errors;
            EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
        } else {
            EXPECT_EQ(result.errors, "");
        }
    }
}

}  // namespace
}  // namespace tonerom
