#include <gtest/gtest.h>

#include "support.h"

namespace tonerom {
namespace {

// The real binary in a real 80x24 terminal: the screen it leaves, as tmux shows it.
TEST(Terminal, ScreenOfACompletedRun) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is not installed";
    test::scratch_dir dir;
    test::write_file(dir / "tonerom.dat", test::bytes(100, 0xEA));
    test::write_file(dir / "tada.wav",
                     test::synth_wav(22050, 1, 8, test::audio_like_samples(40000)));
    const std::filesystem::path done = dir / "finished";
    test::pane terminal("screen");
    ASSERT_TRUE(terminal.start("cd '" + dir.path().string() + "' && TERM=xterm '" +
                               test::tool_path() + "' tada; echo $? > '" + done.string() +
                               "'; sleep 60"));
    ASSERT_TRUE(test::wait_for_file(done)) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_EQ(test::read_file(done), (test::bytes{'0', '\n'}));
    EXPECT_EQ(screen.substr(0, screen.find("\n\n\n")),
              "Converting WAV file to DMC format...   100%\n"
              "Compiling to NES file...               [XXXXX]\n"
              "Done!");
    EXPECT_EQ(terminal.cursor_position(), "4,0\n");
}

// The hifi run in a real terminal: its progress bar goes as it came, leaving the summary alone
// on the screen; while the bar is up, it is one line that names the step.
TEST(Terminal, TheHifiProgressBarLeavesOnlyTheSummary) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is not installed";
    test::scratch_dir dir;
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 2 bell.wav synth 5 sine 440 vol 0.5");
    const std::filesystem::path done = dir / "finished";
    test::pane terminal("hifi");
    ASSERT_TRUE(terminal.start("cd '" + dir.path().string() + "' && TERM=xterm '" +
                               test::tool_path() + "' --hifi bell.wav; echo $? > '" +
                               done.string() + "'; sleep 60"));
    ASSERT_TRUE(test::wait_for_file(done)) << terminal.screen();
    EXPECT_EQ(test::read_file(done), (test::bytes{'0', '\n'}));
    const std::string screen = terminal.screen();
    EXPECT_TRUE(screen.starts_with("Input:    bell.wav\nFormat:   WAV (Microsoft)")) << screen;
    EXPECT_EQ(screen.find('#'), std::string::npos) << screen;
    // Ten lines of summary (the loud tone is encoded for the mixer's curve: a line says so),
    // none of them wrapped, and the bar's line taken by the first.
    EXPECT_NE(screen.find("\nAs heard: "), std::string::npos) << screen;
    EXPECT_EQ(terminal.cursor_position(), "10,0\n");
}

}  // namespace
}  // namespace tonerom
