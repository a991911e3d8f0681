// The rule that no output replaces an input or another output, as the real binary keeps it for
// every way in with options: a file is the same however its name is spelled (absolute, through
// "..", a linked folder, another case, a hard link, standard input), and a refused run leaves
// every file as it was.
#include <gtest/gtest.h>

#include <map>

#include "support.h"

namespace tonerom {
namespace {

using test::bytes;
namespace fs = std::filesystem;

// Every file under `dir` and its bytes.
std::map<std::string, bytes> files_under(const fs::path& dir) {
    std::map<std::string, bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), dir).string()] = test::read_file(entry.path());
    return files;
}

TEST(CliNames, EverySpellingOfAnInputOrOutputIsTheSameFile) {
    test::scratch_dir dir;
    const fs::path here = dir / "here";
    fs::create_directory(here);
    const std::string tone = "-n -r 22050 -b 16 -c 1 ";
    for (const char* name : {"song.wav", "x.wav", "st.wav", "in.wav"})
        test::run_sox(here, tone + name + " synth 0.2 sine 440 vol 0.5");
    test::run_sox(here, tone + "b.flac synth 0.2 sine 330 vol 0.5");
    test::run_sox(here, tone + "x.flac synth 0.2 sine 550 vol 0.5");
    // Recordings under the names of outputs: an image's stream, a sample.
    fs::rename(here / "st.wav", here / "st.snd");
    fs::rename(here / "in.wav", here / "in.snd");
    fs::copy_file(here / "song.wav", here / "k.dmc");
    fs::create_directory_symlink(".", here / "ln");
    fs::create_hard_link(here / "song.wav", here / "hard.wav");
    const std::string abs = here.string();
    const std::string input = " would replace the input ";
    const std::string output = " would replace another output; choose another name\n";
    const struct {
        std::vector<std::string> words;
        std::string error;  // after "tonerom: "
    } cases[] = {
        {{"--dmc", "--preview", abs + "/song.wav", "song.wav"},
         "song.wav: the output " + abs + "/song.wav" + input + "song.wav; choose another name\n"},
        {{"--dmc", "--preview", "../here/song.wav", "song.wav"},
         "song.wav: the output ../here/song.wav" + input + "song.wav; choose another name\n"},
        {{"--dmc", "--preview", "ln/song.wav", "song.wav"},
         "song.wav: the output ln/song.wav" + input + "song.wav; choose another name\n"},
        {{"--dmc", "--preview", "SONG.WAV", "song.wav"},
         "song.wav: the output SONG.WAV" + input + "song.wav; choose another name\n"},
        {{"--dmc", "--preview", "hard.wav", "song.wav"},
         "song.wav: the output hard.wav" + input + "song.wav; choose another name\n"},
        {{"--dmc", "-t", abs, "k.dmc"},
         "k.dmc: the output " + abs + "/k.dmc" + input + "k.dmc; choose another name\n"},
        {{"--dmc", "-o", abs + "/ln/k", "k.dmc"},
         "k.dmc: the output " + abs + "/ln/k.dmc" + input + "k.dmc; choose another name\n"},
        {{"--dmc", "x.wav", "../here/x.flac"}, "../here/x.flac: the output ../here/x.dmc" + output},
        {{"--decode", "-o", abs + "/k.dmc", "k.dmc"},
         "k.dmc: the output " + abs + "/k.dmc" + input + "k.dmc; choose another name\n"},
        {{"--hifi", "-o", abs + "/in", "in.snd"},
         "in.snd: the output " + abs + "/in.snd" + input + "in.snd; choose another name\n"},
        {{"--hifi", "-o", abs + "/st", "st.snd", "b.flac"},
         "st.snd: the output " + abs + "/st.snd" + input + "st.snd; choose another name\n"},
        {{"--hifi", "-o", "p", "--preview", abs + "/p.nes", "x.wav"},
         "x.wav: the output " + abs + "/p.nes" + output},
        {{"--hifi", "-o", "p", "--preview", "ln/p.snd", "x.wav"},
         "x.wav: the output ln/p.snd" + output},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1] + " " + c.words[2]);
        const auto before = files_under(here);
        const auto result = test::run_tool(here, c.words, true);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "tonerom: " + c.error);
        // Every file there before is as it was; a sample made before the refusal may be new.
        auto after = files_under(here);
        std::erase_if(after, [&](const auto& file) { return !before.count(file.first); });
        EXPECT_EQ(after, before);
        for (const char* made : {"x.dmc", "p.snd", "p.nes"}) fs::remove(here / made);
    }
}

// Standard input is the file it was opened on: a preview may not replace it either.
TEST(CliNames, StandardInputIsTheFileItReads) {
    test::scratch_dir dir;
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 song.wav synth 0.2 sine 440 vol 0.5");
    const bytes song = test::read_file(dir / "song.wav");
    for (const std::string way : {"--dmc -o s", "--hifi -o s"}) {
        SCOPED_TRACE(way);
        const std::string errors = test::shell_output(
            "cd '" + dir.path().string() + "' && '" + test::tool_path() + "' " + way +
            " --preview song.wav - < song.wav 2>&1 >/dev/null; echo \"status $?\"");
        EXPECT_EQ(errors,
                  "tonerom: standard input: the output song.wav would replace the input standard "
                  "input; choose another name\nstatus 1\n");
        EXPECT_EQ(test::read_file(dir / "song.wav"), song);
    }
}

// A name with a line break, a terminal's escape codes or another control character is quoted as
// a shell would take it back, in every message and summary line; any other is shown as typed.
TEST(CliNames, ControlCharactersInANameAreQuoted) {
    test::scratch_dir dir;
    test::run_sox(dir.path(), "-n -r 22050 -b 16 -c 1 song.wav synth 0.2 sine 440 vol 0.5");
    const struct {
        std::vector<std::string> words;
        int status;
        std::string text;  // in standard output, then standard error
    } cases[] = {
        {{"--dmc", "gone\nnow.wav"}, 1, "tonerom: $'gone\\nnow.wav': No such file or directory\n"},
        {{"--hifi", "\x1b[31mred.wav"},
         1,
         "tonerom: $'\\e[31mred.wav': No such file or directory\n"},
        {{"--decode", "it's\t\x7f\xc2\x9b.dmc"},
         1,
         "tonerom: $'it\\'s\\t\\x7f\\xc2\\x9b.dmc': No such file or directory\n"},
        {{"--dmc", "-q", "-o", "song", "--preview", "a\\b\n", "song.wav"}, 0, ""},
        {{"--decode", "a.dmc", "b\nc"},
         2,
         "tonerom: extra operand $'b\\nc'\nTry 'tonerom --help' for more information.\n"},
        {{"--dmc", "-r", "\x1b[2J", "song.wav"},
         2,
         "tonerom: invalid rate $'\\e[2J' (a frequency in Hz)\nTry 'tonerom --help' for more "
         "information.\n"},
        {{"--dmc", "-o", "two\nlines", "song.wav"}, 0, "$'two\\nlines.dmc': rate 15"},
        {{"--hifi", "-q", "-o", "x\ry", "song.wav"}, 0, ""},
        {{"--hifi", "-o", "x\ry", "song.wav"}, 0, "Stream:   $'x\\ry.snd': "},
        {{"--hifi", "-o", "x\ry", "song.wav"}, 0, "Image:    $'x\\ry.nes': "},
        {{"--hifi", "-o", "ok", "--preview", "\x1b]0;t\x07.wav", "song.wav"},
         0,
         "Preview:  $'\\e]0;t\\x07.wav': 16-bit"},
        {{"--dmc", "-o", "Éric dé", "song.wav"}, 0, "Éric dé.dmc: rate 15"},
        {{"--dmc", "-o", "song", "--preview", "song\nx.wav", "song.wav"}, 0, "song.dmc: rate 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + c.words.back());
        const auto result = test::run_tool(dir.path(), c.words, true);
        EXPECT_EQ(result.status, c.status) << result.errors;
        const std::string& said = c.status == 0 ? result.output : result.errors;
        if (c.text.empty())
            EXPECT_EQ(result.output + result.errors, "");
        else if (c.status != 0)
            EXPECT_EQ(said, c.text);
        else
            EXPECT_NE(said.find(c.text), std::string::npos) << said;
        // However it was named, nothing but the line breaks the tool writes breaks a line.
        for (const std::string& text : {result.output, result.errors})
            for (const char ch : text)
                EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    }
}

}  // namespace
}  // namespace tonerom
