// Ctrl-C typed at a real terminal (tmux) while a run waits: in the warning pause, and at the
// "Hit any key" wait after an unhandled error, where the terminal is in single-key mode. The
// shell in the pane reads the terminal's settings before and after: they must be the same
// (echo and line mode back), the cursor shown, and no temporary or partial file left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

TEST(Interrupt, CtrlCAtATerminalLeavesItSaneAndNoPartialFile) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is not installed";
    const bytes old_image(5000, 0x77);
    struct {
        std::string what;
        bytes wav;
        bytes player;
        std::string wait_text;  // what the pane shows when the run is waiting
        std::string keys;       // what is typed then
        int status;             // as the shell sees it
        bool stream_made;       // the new stream is in place by then
    } cases[] = {
        {"Ctrl-C in the warning pause",
         test::synth_wav(44100, 1, 8, test::audio_like_samples(30000)), bytes(300, 0xEA),
         "A warning occurred:", "C-c", 130, true},
        {"Ctrl-C at the key wait after an error in the second pass",
         test::synth_wav(22050, 1, 8, test::audio_like_samples(30000)), bytes(3, 0xEA),
         "Hit any key to return to system", "C-c", 130, true},
        {"a key at the key wait", test::synth_wav(22050, 1, 8, test::audio_like_samples(30000)),
         bytes(3, 0xEA), "Hit any key to return to system", "x", 255, true},
        {"Ctrl-C at the key wait after a missing WAV",
         {},
         bytes(300, 0xEA),
         "Hit any key to return to system",
         "C-c",
         130,
         false},
    };
    int index = 0;
    for (const auto& c : cases) {
        test::scratch_dir dir;
        test::write_file(dir / "tonerom.dat", c.player);
        if (!c.wav.empty()) test::write_file(dir / "tada.wav", c.wav);
        test::write_file(dir / "tada.nes", old_image);
        // The stream a run with redirected output makes, to tell a whole one from a part.
        bytes new_stream;
        if (c.stream_made) {
            test::scratch_dir clean;
            test::write_file(clean / "tada.wav", c.wav);
            test::write_file(clean / "tonerom.dat", bytes(300, 0xEA));
            ASSERT_EQ(test::run_tool(clean.path(), {"tada"}).status, 0);
            new_stream = test::read_file(clean / "tada.snd");
        }

        // The shell keeps running after the interrupt (its own trap), so it can read the
        // terminal's settings in the same pane afterwards.
        const std::string d = dir.path().string();
        const std::string command = "trap : INT; cd '" + d +
                                    "' && stty -a > before.txt; TERM=xterm '" + test::tool_path() +
                                    "' tada; echo \\$? > status.txt; stty -a > after.txt; "
                                    "touch finished.txt; sleep 60";
        test::pane p("interrupt" + std::to_string(index++));
        ASSERT_TRUE(p.start(command)) << c.what;
        ASSERT_TRUE(p.wait_for(c.wait_text)) << c.what << ":\n" << p.screen();
        if (c.wait_text.starts_with("Hit any key")) {
            ASSERT_TRUE(p.wait_for_single_key_mode()) << c.what;
        }
        p.send(c.keys);
        ASSERT_TRUE(test::wait_for_file(dir / "finished.txt")) << c.what << ":\n" << p.screen();

        const bytes status = test::read_file(dir / "status.txt");
        EXPECT_EQ(std::string(status.begin(), status.end()), std::to_string(c.status) + "\n")
            << c.what;
        const bytes before = test::read_file(dir / "before.txt");
        const bytes after = test::read_file(dir / "after.txt");
        const std::string settings(after.begin(), after.end());
        EXPECT_EQ(settings, std::string(before.begin(), before.end())) << c.what;
        EXPECT_NE(settings.find(" icanon "), std::string::npos) << c.what;
        EXPECT_NE(settings.find(" echo "), std::string::npos) << c.what;
        EXPECT_EQ(p.cursor_shown(), "1\n") << c.what;

        EXPECT_EQ(test::read_file(dir / "tada.nes"), old_image) << c.what;
        if (!c.wav.empty()) {
            EXPECT_EQ(test::read_file(dir / "tada.wav"), c.wav) << c.what;
        }
        std::vector<std::string> expected = {"after.txt",  "before.txt", "finished.txt",
                                             "status.txt", "tada.nes",   "tonerom.dat"};
        if (!c.wav.empty()) expected.push_back("tada.wav");
        if (c.stream_made) {
            expected.push_back("tada.snd");
            EXPECT_EQ(test::read_file(dir / "tada.snd"), new_stream) << c.what;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected) << c.what;
    }
}

// More temporaries than one block of guards holds, as a batch on a machine of many cores keeps:
// an interrupt removes every one still guarded, and leaves those released (their slots taken
// again by later ones).
TEST(Interrupt, RemovesEveryGuardedTemporaryHoweverMany) {
    test::scratch_dir dir;
    const auto name = [&](int i) {
        return (dir / (".tonerom-" + std::to_string(i) + ".tmp")).string();
    };
    constexpr int made = 300, released_every = 7;
    EXPECT_EXIT(
        {
            const auto os = make_posix_platform();
            for (int i = 0; i < made; ++i) {
                if (os->guard_temporary(name(i)) != 0) std::_Exit(2);
                test::write_file(name(i), bytes(3, 1));
                if (i % released_every == 0) os->release_temporary(name(i));
            }
            raise(SIGTERM);
            std::_Exit(3);
        },
        testing::KilledBySignal(SIGTERM), "");
    std::vector<std::string> kept;
    for (int i = 0; i < made; i += released_every)
        kept.push_back(std::filesystem::path(name(i)).filename());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.entries(), kept);
}

}  // namespace
}  // namespace tonerom
