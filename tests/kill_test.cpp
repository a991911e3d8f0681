// The real binary killed in the middle of converting the largest input, at moments spread over
// the whole run. SIGKILL cannot be caught, so its temporary file may stay behind; but the names
// the user knows must hold whole files: the old image or the complete new one, and the old
// stream, none, or the complete new one. SIGTERM and SIGINT are caught: after them no temporary
// file may stay either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "support.h"
#include "wav/wav.h"

extern char** environ;

namespace tonerom {
namespace {

using test::bytes;
using clock_type = std::chrono::steady_clock;

// Starts the binary in `dir` on `arguments`, with no terminal and its output dropped.
pid_t start_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> words = {test::tool_path()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);
    return pid;
}

// A signal sent at a share of the quickest whole run seen so far. A run that ends before its
// signal was quicker than every run before it: the quickest time becomes its own and the point
// is tried again, twice at most, so that a load which lifts while the test runs does not leave
// the later points after the end of every run. `lay_out` puts the folder back before each try.
struct kill_point {
    int status = 0;
    clock_type::duration delay{};
};

kill_point kill_at(const std::filesystem::path& dir, const std::vector<std::string>& words,
                   int signal, double share, clock_type::duration& quickest,
                   const std::function<void()>& lay_out) {
    kill_point point;
    for (int attempt = 0; attempt < 3; ++attempt) {
        lay_out();
        point.delay = std::chrono::duration_cast<clock_type::duration>(quickest * share);
        const auto started = clock_type::now();
        const pid_t pid = start_tool(dir, words);
        bool ended = false;
        while (!ended && clock_type::now() - started < point.delay) {
            ended = waitpid(pid, &point.status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (!ended) {
            kill(pid, signal);
            waitpid(pid, &point.status, 0);
            return point;
        }
        quickest = std::min(quickest, clock_type::now() - started);
    }
    return point;
}

bool is_temporary(const std::string& name) {
    return name.find(".tonerom-") != std::string::npos;
}

TEST(Kill, FinalNamesHoldWholeFilesWhereverTheRunIsKilled) {
    test::scratch_dir dir;
    const bytes wav =
        test::synth_wav(32000, 1, 8, test::audio_like_samples(wav_size_limit - 58, 11));
    ASSERT_EQ(static_cast<std::int64_t>(wav.size()), wav_size_limit);
    const bytes old_image(40000, 0x77);
    const bytes old_stream(3000, 0x33);
    test::write_file(dir / "tonerom.dat", bytes(400, 0xEA));
    test::write_file(dir / "max.wav", wav);

    // Runs left alone: the complete outputs, and how long a run takes here, the quickest of
    // three, since other tests load the machine while this one runs.
    int status = 0;
    auto run_time = clock_type::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto started = clock_type::now();
        waitpid(start_tool(dir.path(), {"max"}), &status, 0);
        run_time = std::min(run_time, clock_type::now() - started);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const bytes new_image = test::read_file(dir / "max.nes");
    const bytes new_stream = test::read_file(dir / "max.snd");
    ASSERT_EQ(new_image.size(), 1'048'592u);
    ASSERT_EQ(new_stream.size(), 1'032'185u);

    struct {
        int signal;
        int points;
    } kinds[] = {{SIGKILL, 24}, {SIGTERM, 8}, {SIGINT, 8}};
    int tried = 0, killed = 0, partial = 0, temporaries_left = 0;
    int in_first_pass = 0, in_second_pass = 0, after_the_run = 0;
    const auto lay_out = [&] {
        for (const auto& name : dir.entries())
            if (is_temporary(name)) std::filesystem::remove(dir / name);
        test::write_file(dir / "max.nes", old_image);
        test::write_file(dir / "max.snd", old_stream);
    };
    for (const auto& kind : kinds) {
        for (int k = 1; k <= kind.points; ++k) {
            // Spread over nine tenths of the quickest run: a run is a few milliseconds, so one
            // that goes quicker still under a changing load lets the last points find it done.
            const double share = 0.9 * k / (kind.points + 1);
            const auto [status, delay] =
                kill_at(dir.path(), {"max"}, kind.signal, share, run_time, lay_out);
            ++tried;
            const bool signalled = WIFSIGNALED(status) && WTERMSIG(status) == kind.signal;
            killed += signalled;
            const std::string where = std::string(strsignal(kind.signal)) + " after " +
                                      std::to_string(delay.count() / 1000000) + " ms";
            EXPECT_TRUE(signalled || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << where;

            EXPECT_EQ(test::read_file(dir / "max.wav"), wav) << where;
            const bytes image = test::read_file(dir / "max.nes");
            const bool image_whole = image == old_image || image == new_image;
            EXPECT_TRUE(image_whole) << where << ": an image of " << image.size() << " bytes";
            const bool stream_there = std::filesystem::exists(dir / "max.snd");
            const bytes stream = test::read_file(dir / "max.snd");
            const bool stream_whole = !stream_there || stream == old_stream || stream == new_stream;
            EXPECT_TRUE(stream_whole) << where << ": a stream of " << stream.size() << " bytes";
            partial += !image_whole + !stream_whole;
            if (!signalled) {
                EXPECT_EQ(image, new_image) << where;
                EXPECT_EQ(stream, new_stream) << where;
            }
            int temporaries = 0;
            for (const auto& name : dir.entries()) temporaries += is_temporary(name);
            if (kind.signal != SIGKILL) {
                EXPECT_EQ(temporaries, 0) << where;
            }
            temporaries_left += temporaries;

            if (image == new_image)
                ++after_the_run;
            else if (stream == new_stream)
                ++in_second_pass;
            else
                ++in_first_pass;
        }
    }
    std::cout << "kill test: " << tried << " kill points (" << in_first_pass
              << " before the stream was in place, " << in_second_pass
              << " while building the image, " << after_the_run
              << " after the image was in place), " << killed << " runs killed, " << partial
              << " partial files, " << temporaries_left << " temporary files left by SIGKILL\n";
    // Most points fall inside the run; a kill that never lands tests nothing.
    EXPECT_GT(killed, tried / 2);
}

// The hifi run killed while it reads, resamples, encodes and writes a minute of stereo: the
// image is the old one or the whole new one, the stream and the preview old, missing or whole;
// after a signal it can catch, nothing is left under a temporary name.
TEST(Kill, AHifiRunLeavesWholeFilesWhereverItIsKilled) {
    test::scratch_dir dir;
    test::run_sox(dir.path(), "-n -r 48000 -b 16 -c 2 long.wav synth 60 sine 440 sine 550 vol 0.4");
    const std::vector<std::string> words = {"-q", "--preview", "heard.wav", "long.wav"};
    const bytes old_image(40000, 0x77), old_stream(3000, 0x33);
    auto lay_out = [&] {
        for (const auto& name : dir.entries())
            if (name != "long.wav") std::filesystem::remove(dir / name);
        test::write_file(dir / "long.nes", old_image);
        test::write_file(dir / "long.snd", old_stream);
    };
    // The encoder runs on every core, so a run's length moves with the machine's load: the
    // kill points are spread over the quickest of three whole runs.
    int status = 0;
    auto run_time = clock_type::duration::max();
    for (int i = 0; i < 3; ++i) {
        lay_out();
        const auto started = clock_type::now();
        waitpid(start_tool(dir.path(), words), &status, 0);
        run_time = std::min(run_time, clock_type::now() - started);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const bytes new_image = test::read_file(dir / "long.nes");
    const bytes new_stream = test::read_file(dir / "long.snd");
    const bytes new_preview = test::read_file(dir / "heard.wav");
    int tried = 0, killed = 0;
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        for (int k = 1; k <= 6; ++k) {
            const auto [status, delay] =
                kill_at(dir.path(), words, signal, k / 7.0, run_time, lay_out);
            ++tried;
            killed += WIFSIGNALED(status);
            const std::string where = std::string(strsignal(signal)) + " after " +
                                      std::to_string(delay.count() / 1000000) + " ms";
            const bytes image = test::read_file(dir / "long.nes");
            EXPECT_TRUE(image == old_image || image == new_image) << where;
            const bytes stream = test::read_file(dir / "long.snd");
            EXPECT_TRUE(stream == old_stream || stream == new_stream) << where;
            const bool preview_there = std::filesystem::exists(dir / "heard.wav");
            EXPECT_TRUE(!preview_there || test::read_file(dir / "heard.wav") == new_preview)
                << where;
            for (const auto& name : dir.entries())
                EXPECT_TRUE(signal == SIGKILL || !is_temporary(name)) << where << ": " << name;
        }
    }
    std::cout << "kill test, hifi: " << tried << " kill points, " << killed << " runs killed\n";
    EXPECT_GT(killed, tried / 2);
}

// Every file of a folder, by name.
std::map<std::string, bytes> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, bytes> files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files[e.path().filename().string()] = test::read_file(e.path());
    return files;
}

// The export, the last step of a hifi run, interrupted while its folder is being made and put
// in place of an earlier export: the signal comes at spread moments after the run's temporary
// folder appears. After each, no file or folder is left under a temporary name, the export is
// the earlier one or the whole new one (never missing), and the image and stream are whole.
TEST(Kill, AnInterruptedExportLeavesTheEarlierExportOrTheWholeNewOne) {
    test::scratch_dir dir;
    test::run_sox(dir.path(), "-n -r 44100 -b 16 -c 1 bell.wav synth 4 pluck C4 vol 0.5");
    const std::vector<std::string> words = {"-q", "--export", "game", "bell.wav"};
    int status = 0;
    waitpid(start_tool(dir.path(), {"-q", "--gain", "-14", "--export", "game", "bell.wav"}),
            &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto old_export = folder_files(dir / "game");
    const bytes old_image = test::read_file(dir / "bell.nes"),
                old_stream = test::read_file(dir / "bell.snd");
    waitpid(start_tool(dir.path(), words), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto new_export = folder_files(dir / "game");
    const bytes new_image = test::read_file(dir / "bell.nes"),
                new_stream = test::read_file(dir / "bell.snd");
    ASSERT_NE(old_export, new_export);
    ASSERT_GE(new_export.size(), 9u);

    // The files in the run's temporary folder beside "game", or -1 while there is none.
    const auto files_in_temporary_folder = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (!is_temporary(e.path().filename().string()) || !e.is_directory()) continue;
            std::error_code ignored;
            const auto files = std::filesystem::directory_iterator(e.path(), ignored);
            return static_cast<int>(std::distance(files, std::filesystem::directory_iterator()));
        }
        return -1;
    };
    const auto lay_out = [&] {
        std::filesystem::remove_all(dir / "game");
        std::filesystem::create_directory(dir / "game");
        for (const auto& [name, data] : old_export) test::write_file(dir / "game" / name, data);
        test::write_file(dir / "bell.nes", old_image);
        test::write_file(dir / "bell.snd", old_stream);
    };
    // The signals come at points of the export's own progress, not of a time that moves with
    // the machine's load: once its folder holds none, some, or all of its files (each is put on
    // the disk before the next is begun, a millisecond or more apiece), and then a little later.
    const int files = static_cast<int>(new_export.size());
    int tried = 0, in_export = 0, killed = 0, kept_old = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (int k = 0; k <= 8; ++k) {
            lay_out();
            const int wanted = std::min(files, k * files / 7);
            const pid_t pid = start_tool(dir.path(), words);
            bool seen = false;
            while (!seen && waitpid(pid, &status, WNOHANG) == 0) {
                seen = files_in_temporary_folder() >= wanted;
                if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            if (seen) {
                if (k == 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kill(pid, signal);
                waitpid(pid, &status, 0);
            }
            ++tried;
            in_export += seen;
            killed += WIFSIGNALED(status);
            const std::string where = std::string(strsignal(signal)) +
                                      " once the export's folder held " + std::to_string(wanted) +
                                      " files" + (k == 8 ? ", 2 ms later" : "");
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << where;
            const auto exported = folder_files(dir / "game");
            EXPECT_TRUE(exported == old_export || exported == new_export)
                << where << ": " << exported.size() << " files";
            kept_old += exported == old_export;
            const bytes image = test::read_file(dir / "bell.nes");
            EXPECT_TRUE(image == old_image || image == new_image) << where;
            const bytes stream = test::read_file(dir / "bell.snd");
            EXPECT_TRUE(stream == old_stream || stream == new_stream) << where;
            for (const auto& name : dir.entries())
                EXPECT_FALSE(is_temporary(name)) << where << ": " << name;
        }
    }
    std::cout << "kill test, export of " << files << " files: " << tried << " signals, "
              << in_export << " once the export's folder was there, " << killed
              << " runs ended by them, " << kept_old << " left the earlier export\n";
    EXPECT_GT(in_export, tried / 2);
    EXPECT_GT(killed, tried / 2);
}

}  // namespace
}  // namespace tonerom
