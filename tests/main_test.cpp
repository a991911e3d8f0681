// The ways in: the first word of the command line alone chooses the run, and the classic run's
// argument is the whole command line, whatever words follow its first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
using names = std::vector<std::string>;

TEST(WaysIn, FirstWordChoosesTheRun) {
    const struct {
        names arguments;
        int status;
        names made;             // the new entries the run leaves
        std::string in_output;  // a part of what it prints
    } cases[] = {
        // The classic run reads "tada --dmc.wav", however like an option its later words look.
        {{"tada", "--dmc"}, 0, {"tada --dmc.nes", "tada --dmc.snd"}, ""},
        {{"tada", "--decode"}, 0, {"tada --decode.nes", "tada --decode.snd"}, ""},
        {{"tada", "--hifi"}, 0, {"tada --hifi.nes", "tada --hifi.snd"}, ""},
        {{"--hifi", "-q", "tada.wav"}, 0, {"tada.nes", "tada.snd"}, ""},
        {{"-q", "tada.wav"}, 0, {"tada.nes", "tada.snd"}, ""},
        {{"--dmc", "-q", "tada.wav"}, 0, {"tada.dmc"}, ""},
        {{"--decode", "kick.dmc"}, 0, {"kick.dmc.wav"}, ""},
        // Named later, a way in is refused as one, not as an option the run does not know.
        {{"-q", "--dmc", "tada.wav"}, 2, {}, "--dmc is another way in, and a command line"},
        {{"--hifi", "--decode", "kick.dmc"}, 2, {}, "--decode is another way in"},
        {{"--dmc", "--hifi", "tada.wav"}, 2, {}, "--hifi is another way in"},
        {{"--decode", "--dmc", "kick.dmc"}, 2, {}, "--dmc is another way in"},
        {{"--dmc", "--help"}, 0, {}, "Usage: tonerom --dmc"},
        {{"--decode", "--help"}, 0, {}, "Usage: tonerom --dmc"},
        {{"--help"}, 0, {}, "Usage: tonerom NAME[.wav]"},
    };
    const bytes wav = test::synth_wav(8000, 1, 8, test::audio_like_samples(4000));
    for (const auto& c : cases) {
        test::scratch_dir dir;
        const names before = {"kick.dmc", "tada --decode.wav", "tada --dmc.wav", "tada --hifi.wav",
                              "tada.wav"};
        for (const std::string& name : before)
            test::write_file(dir / name, name == "kick.dmc" ? bytes(17, 0x55) : wav);
        const auto result = test::run_tool(dir.path(), c.arguments);
        const std::string words = testing::PrintToString(c.arguments);
        EXPECT_EQ(result.status, c.status) << words << ": " << result.output;
        EXPECT_NE(result.output.find(c.in_output), std::string::npos) << words << result.output;
        names expected = before;
        expected.insert(expected.end(), c.made.begin(), c.made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected) << words;
    }
}

}  // namespace
}  // namespace tonerom
