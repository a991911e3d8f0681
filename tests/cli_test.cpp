// The command-line room: the rule that no output replaces an input or another output, and an
// input named by a shell pattern that matched nothing.
#include "cli/cli.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tonerom
