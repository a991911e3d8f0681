// The encoder's thread pool: the first exception passed on, helper threads that take no
// interrupt, and a run that the system gives no helper thread going on with the caller's alone;
// runs within runs on one pool, and recordings that share one encoding as each alone does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>

#include "encode/encode.h"
#include "support.h"

namespace tonerom {
namespace {

// A job or a report that throws: the first exception reaches the caller once every thread is
// joined, and no job is handed out after it (each thread finishes the one it holds).
TEST(RunJobs, PassesTheFirstExceptionOnAndStopsHandingOutJobs) {
    enum class thrower { fifth_job, helper_job, report };
    const struct {
        thrower who;
        unsigned threads;
    } cases[] = {{thrower::fifth_job, 1},
                 {thrower::fifth_job, 4},
                 {thrower::helper_job, 4},
                 {thrower::report, 1},
                 {thrower::report, 4}};
    constexpr std::size_t count = 200;
    for (const auto& c : cases) {
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> thrown{false};
        std::atomic<int> started{0}, late{0}, running{0};
        int reports = 0;
        const auto throw_once = [&](const char* what) {
            if (!thrown.exchange(true)) throw std::runtime_error(what);
        };
        const auto job = [&](std::size_t i) {
            ++running;
            ++started;
            if (thrown) ++late;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            if ((c.who == thrower::fifth_job && i == 5) ||
                (c.who == thrower::helper_job && std::this_thread::get_id() != caller))
                throw_once("job");
        };
        const auto report = [&](double) {
            if (c.who == thrower::report && ++reports == 3) throw_once("report");
        };
        const std::string what =
            std::to_string(static_cast<int>(c.who)) + ", " + std::to_string(c.threads);
        try {
            run_jobs(count, c.threads, job, report);
            ADD_FAILURE() << "nothing thrown: " << what;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.who == thrower::report ? "report" : "job") << what;
        }
        EXPECT_EQ(running, 0) << what;
        // A thread may take one job just before the failure is seen, and one more before the
        // handing out stops.
        EXPECT_LE(late, 2 * static_cast<int>(c.threads - 1)) << what;
        if (c.threads == 1) {
            EXPECT_EQ(started, c.who == thrower::report ? 3 : 6) << what;
        }
    }
}

// Each job notes whether its thread takes interrupts: the helpers must not, so that the handler
// runs on the caller's thread alone, and the caller's mask is as it was.
TEST(RunJobs, HelperThreadsTakeNoInterrupt) {
    const auto takes_interrupts = [] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (sigismember(&mask, sig)) return false;
        return true;
    };
    ASSERT_TRUE(takes_interrupts()) << "the test's own thread blocks interrupts";
    const auto caller = std::this_thread::get_id();
    std::mutex lock;
    int helper_jobs = 0, helpers_taking = 0;
    run_jobs(64, 4, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::this_thread::get_id() == caller) return;
        const std::lock_guard held(lock);
        ++helper_jobs;
        helpers_taking += takes_interrupts();
    });
    EXPECT_GT(helper_jobs, 0);
    EXPECT_EQ(helpers_taking, 0);
    EXPECT_TRUE(takes_interrupts());
}

// A user allowed no thread beside the run's own (RLIMIT_NPROC 1, as an unprivileged user with
// no other process): every run still completes, with the bytes a run on every core writes.
TEST(RunJobs, ARunGivenNoHelperThreadWritesTheSameBytes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as a user of its own";
    ASSERT_EQ(std::system("command -v setpriv prlimit >/dev/null"), 0);
    test::scratch_dir free, limited;
    std::filesystem::permissions(limited.path(), std::filesystem::perms::all);
    // The tool, where that user may run it.
    std::filesystem::copy_file(test::tool_path(), limited / "tonerom");
    for (const auto& dir : {free.path(), limited.path()}) {
        test::run_sox(dir,
                      "-n -r 44100 -c 2 kick.flac synth 0.3 sine 60:40 gain -3 fade 0 0.3 0.25");
        test::run_sox(dir, "-n -r 22050 hello.wav synth 0.1 pinknoise synth 0.1 sine 440 gain -6");
    }
    // A uid of this test's own, so that no other process counts against the limit. (In the
    // sanitizer build, the leak check at exit would need a thread of its own.)
    const std::string user = std::to_string(50000 + getpid() % 10000);
    const std::string prefix =
        "cd " + limited.path().string() + " && setpriv --reuid=" + user + " --regid=" + user +
        " --clear-groups prlimit --nproc=1 env ASAN_OPTIONS=detect_leaks=0 ./tonerom ";
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> outputs;
    } cases[] = {
        {{"--hifi", "-q", "-o", "k", "kick.flac"}, {"k.snd", "k.nes"}},
        {{"--dmc", "-q", "-o", "w", "hello.wav"}, {"w.dmc"}},
        {{"--dmc", "-q", "-t", "both", "hello.wav", "kick.flac"},
         {"both/hello.dmc", "both/kick.dmc"}},
        {{"--hifi", "-q", "-o", "set", "hello.wav", "kick.flac"}, {"set.snd", "set.nes"}},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        ASSERT_EQ(test::run_tool(free.path(), c.words).status, 0) << words;
        const std::string status = test::shell_output(prefix + words + "2>&1; echo status $?");
        EXPECT_NE(status.find("status 0"), std::string::npos) << words << ": " << status;
        for (const std::string& output : c.outputs)
            EXPECT_EQ(test::read_file(limited / output), test::read_file(free / output))
                << words << output;
    }
}

// Jobs that run jobs of their own on the same pool: every inner job runs once, and none is
// still running when its run returns; an inner failure reaches the outer job that ran it, and
// through it the caller, while the other outer jobs under way finish theirs.
TEST(JobPool, RunsWithinRunsEachFinishBeforeTheyReturn) {
    for (const bool failing : {false, true}) {
        job_pool pool(4);
        constexpr std::size_t outer = 12, inner = 30;
        std::vector<std::atomic<int>> ran(outer * inner);
        std::atomic<int> running{0}, left_running{0};
        const auto outer_job = [&](std::size_t o) {
            pool.run(inner, [&](std::size_t i) {
                ++running;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran[o * inner + i];
                --running;
                if (failing && o == 3 && i == 7) throw std::runtime_error("inner");
            });
            // This run's jobs are all done: none of them is still counted.
            for (std::size_t i = 0; i < inner; ++i) left_running += ran[o * inner + i] != 1;
        };
        try {
            pool.run(outer, outer_job);
            EXPECT_FALSE(failing) << "nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(failing);
            EXPECT_STREQ(error.what(), "inner");
        }
        EXPECT_EQ(running, 0) << failing;
        EXPECT_EQ(left_running, 0) << failing;
        int once = 0, more = 0;
        for (const auto& r : ran) {
            once += r == 1;
            more += r > 1;
        }
        EXPECT_EQ(more, 0) << failing;
        if (!failing) {
            EXPECT_EQ(once, static_cast<int>(outer * inner));
        }
    }
}

// Recordings of uneven length encoded side by side with their jobs on one pool are, byte for
// byte, what each is encoded alone on one thread.
TEST(JobPool, RecordingsSharingOnePoolEncodeAsEachAlone) {
    std::vector<std::vector<float>> recordings;
    for (const double seconds : {0.3, 2.5, 1.0, 0.1}) {
        std::vector<float> r(static_cast<std::size_t>(seconds * dmc_top_rate_hz));
        for (std::size_t k = 0; k < r.size(); ++k) {
            const double t = static_cast<double>(k) / dmc_top_rate_hz;
            r[k] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * seconds * t) *
                                      std::exp(-t));
        }
        recordings.push_back(std::move(r));
    }
    encode_settings settings;
    settings.mixer_if_better = true;
    std::vector<std::vector<std::uint8_t>> alone, shared(recordings.size());
    settings.threads = 1;
    for (const auto& r : recordings) alone.push_back(encode_recording(r, settings, nullptr).bytes);
    job_pool pool(6);
    settings.pool = &pool;
    pool.run(recordings.size(), [&](std::size_t i) {
        shared[i] = encode_recording(recordings[i], settings, nullptr).bytes;
    });
    for (std::size_t i = 0; i < recordings.size(); ++i) EXPECT_EQ(shared[i], alone[i]) << i;
}

}  // namespace
}  // namespace tonerom
