// Recordings that come through a pipe: standard input ("-") and a FIFO, each read as the same
// file read directly is (the same stream, byte for byte), a WAV whose header gives no sizes as a
// writer on a pipe leaves it among them, and the copy they are held in while read has no name
// at any moment, so none can be left behind; a sample run reads them the same way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "hifi_support.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

// The WAV file with its RIFF and data sizes as a writer that cannot seek back leaves them.
bytes without_sizes(bytes wav, std::uint8_t fill) {
    const std::string data = "data";
    const auto at = std::search(wav.begin(), wav.end(), data.begin(), data.end()) - wav.begin();
    for (int i = 0; i < 4; ++i) {
        wav[static_cast<std::size_t>(4 + i)] = fill;
        wav[static_cast<std::size_t>(at + 4 + i)] = fill;
    }
    return wav;
}

class HifiPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "tmp");
        // -R: the same dither on every run. A WAV written to a pipe by sox holds sizes of
        // 0x7ffff000 (written to a file, sox goes back and puts the real ones in); the others
        // are what other writers leave.
        test::run_sox(dir.path(),
                      "-R -n -r 44100 -b 16 -c 2 -t wav - synth 1 sine 440 vol 0.5 "
                      "| cat > piped.wav");
        const bytes piped = test::read_file(dir / "piped.wav");
        test::write_file(dir / "zeros.wav", without_sizes(piped, 0));
        test::write_file(dir / "ones.wav", without_sizes(piped, 0xFF));
        test::run_sox(dir.path(), "-R piped.wav tone.flac");
        test::run_sox(dir.path(), "-R piped.wav tone.mp3");
    }
    // Runs a shell command line in the folder, the tool as $T and TMPDIR its tmp folder; its
    // exit status, with standard error kept in "errors".
    int shell(const std::string& line) {
        const std::string script = "cd '" + dir.path().string() + "' && T='" + test::tool_path() +
                                   "' && export TMPDIR=tmp && { " + line +
                                   "; } 2>errors >/dev/null";
        const int status = std::system(script.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const {
        const bytes text = test::read_file(dir / "errors");
        return std::string(text.begin(), text.end());
    }
    test::scratch_dir dir;
};

TEST_F(HifiPipe, StandardInputAndAFifoGiveTheStreamOfTheFileReadDirectly) {
    const std::string ways[][2] = {
        {"standard input, a pipe", "cat FILE | $T --hifi -q -o out -"},
        {"standard input, the file", "$T --hifi -q -o out - <FILE"},
        {"a FIFO", "mkfifo fifo && { cat FILE >fifo & } && $T --hifi -q -o out fifo; rm -f fifo"},
    };
    for (const char* file : {"piped.wav", "zeros.wav", "ones.wav", "tone.flac", "tone.mp3"}) {
        ASSERT_EQ(shell("$T --hifi -q -o direct " + std::string(file)), 0) << file << errors();
        const bytes direct = test::read_file(dir / "direct.snd");
        ASSERT_GT(direct.size(), 4000u) << file;
        for (const auto& [way, line] : ways) {
            std::string command = line;
            command.replace(command.find("FILE"), 4, file);
            std::filesystem::remove(dir / "out.snd");
            EXPECT_EQ(shell(command), 0) << file << ", " << way << ": " << errors();
            EXPECT_EQ(errors(), "") << file << ", " << way;
            EXPECT_EQ(test::read_file(dir / "out.snd"), direct) << file << ", " << way;
            EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << file << ", " << way;
        }
    }
}

TEST_F(HifiPipe, TheCopyHasNoNameWhileItIsReadAndARefusalNamesStandardInput) {
    // The writer holds the pipe open a while after its bytes: the run is copying it meanwhile.
    EXPECT_EQ(shell("{ { cat piped.wav; sleep 1; } | $T --hifi -q -o out - & } && sleep 0.5 && "
                    "ls -A tmp >during && wait"),
              0)
        << errors();
    EXPECT_EQ(test::read_file(dir / "during"), bytes{});
    EXPECT_TRUE(std::filesystem::exists(dir / "out.nes"));

    EXPECT_EQ(shell("echo hello | $T --hifi -q -o refused -"), 1);
    EXPECT_EQ(errors(), "tonerom: standard input: not an audio file of a known format\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.nes"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    // A device is not read; a folder is what it is.
    EXPECT_EQ(shell("$T --hifi -q -o refused /dev/null"), 1);
    EXPECT_EQ(errors(), "tonerom: /dev/null: a device, not a file or a pipe\n");
    EXPECT_EQ(shell("$T --hifi -q -o refused tmp"), 1);
    EXPECT_EQ(errors(), "tonerom: tmp: Is a directory\n");
}

// A temporary folder that is not there, or is a file, is named as what failed, not the pipe.
TEST_F(HifiPipe, ACopyThatCannotBeMadeNamesTheTemporaryFolder) {
    test::write_file(dir / "plain", bytes{1});
    const struct {
        const char* folder;
        std::string error;
    } cases[] = {
        {"missing", "No such file or directory"},
        {"plain", "Not a directory"},
    };
    for (const auto& c : cases) {
        for (const std::string way :
             {"--hifi -q -o out", "--dmc -q -o out", "--decode -o out.wav"}) {
            SCOPED_TRACE(way);
            EXPECT_EQ(
                shell("cat piped.wav | TMPDIR=" + std::string(c.folder) + " $T " + way + " -"), 1);
            EXPECT_EQ(errors(), "tonerom: " + std::string(c.folder) +
                                    ", the temporary folder standard input is copied into: " +
                                    c.error + "\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.nes"));
}

// A sample run reads them as the hifi run does: the same .dmc through standard input or a FIFO
// as from the file, the refusals naming standard input, and standard input needs -o.
TEST_F(HifiPipe, ASampleReadsThemAsTheFileItself) {
    const std::string ways[][2] = {
        {"standard input, a pipe", "cat FILE | $T --dmc -q --rate fit -o out -"},
        {"a FIFO",
         "mkfifo fifo && { cat FILE >fifo & } && $T --dmc -q --rate fit -o out fifo; "
         "rm -f fifo"},
    };
    for (const char* file : {"zeros.wav", "tone.flac"}) {
        ASSERT_EQ(shell("$T --dmc -q --rate fit -o direct " + std::string(file)), 0) << errors();
        const bytes direct = test::read_file(dir / "direct.dmc");
        ASSERT_GT(direct.size(), 1000u) << file;
        for (const auto& [way, line] : ways) {
            std::string command = line;
            command.replace(command.find("FILE"), 4, file);
            std::filesystem::remove(dir / "out.dmc");
            EXPECT_EQ(shell(command), 0) << file << ", " << way << ": " << errors();
            EXPECT_EQ(test::read_file(dir / "out.dmc"), direct) << file << ", " << way;
            EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << file << ", " << way;
        }
    }
    EXPECT_EQ(shell("echo hello | $T --dmc -q -o refused -"), 1);
    EXPECT_EQ(errors(), "tonerom: standard input: not an audio file of a known format\n");
    EXPECT_EQ(shell("$T --dmc -q -o refused /dev/null"), 1);
    EXPECT_EQ(errors(), "tonerom: /dev/null: a device, not a file or a pipe\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.dmc"));
    EXPECT_EQ(shell("$T --dmc -q - <piped.wav"), 2);
    EXPECT_NE(errors().find("reading standard input needs -o BASE"), std::string::npos) << errors();
}

}  // namespace
}  // namespace tonerom
