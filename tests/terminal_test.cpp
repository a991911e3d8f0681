#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "support.h"

namespace tonerom {
namespace {

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The real binary in a real 80x24 terminal: the screen it leaves, as tmux shows it.
TEST(Terminal, ScreenOfACompletedRun) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is not installed";
    test::scratch_dir dir;
    test::write_file(dir / "tonerom.dat", test::bytes(100, 0xEA));
    test::write_file(dir / "tada.wav",
                     test::synth_wav(22050, 1, 8, test::audio_like_samples(40000)));
    const std::string session = "tonerom-test-" + std::to_string(getpid());
    const std::string done = (dir / "finished").string();
    const std::string command = "cd '" + dir.path().string() + "' && TERM=xterm '" +
                                test::tool_path() + "' tada; echo $? > '" + done + "'; sleep 60";
    ASSERT_EQ(
        std::system(("tmux -L " + session + " new-session -d -x 80 -y 24 -s t \"" + command + "\"")
                        .c_str()),
        0);
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string screen = shell("tmux -L " + session + " capture-pane -p -t t");
    const std::string cursor =
        shell("tmux -L " + session + " display -p -t t '#{cursor_y},#{cursor_x}'");
    std::system(("tmux -L " + session + " kill-server").c_str());
    ASSERT_TRUE(std::filesystem::exists(done)) << screen;
    EXPECT_EQ(test::read_file(done), (test::bytes{'0', '\n'}));
    EXPECT_EQ(screen.substr(0, screen.find("\n\n\n")),
              "Converting WAV file to DMC format...   100%\n"
              "Compiling to NES file...               [XXXXX]\n"
              "Done!");
    EXPECT_EQ(cursor, "4,0\n");
}

}  // namespace
}  // namespace tonerom
