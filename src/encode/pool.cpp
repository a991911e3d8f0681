// The encoder's thread pool: jobs handed out to the cores this process may use, the calling
// thread among them. The jobs' results do not depend on which thread runs them, so a run that
// gets fewer threads than it asks for writes the same bytes.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "encode/encode.h"
#include "io/io.h"

namespace tonerom {

unsigned usable_cores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// Starts up to `wanted` threads running `body`, as many as the system gives: a thread it cannot
// start leaves the jobs to those it has, the caller's at least. They take no interrupt, which is
// left to the thread that runs the run.
void start_helpers(std::vector<std::jthread>& helpers, std::size_t wanted,
                   const std::function<void()>& body) {
    helpers.reserve(wanted);
    const interrupts_blocked blocked;  // the helpers start with the caller's mask
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(body);
        } catch (const std::system_error&) {
            return;
        }
    }
}

}  // namespace

void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
              const std::function<void(double)>& report) {
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    // The first failure is kept and ends the handing out: each thread finishes the job it holds.
    const auto fail = [&] {
        next = count;
        const std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
    };
    const auto work = [&](bool caller) {
        try {
            for (std::size_t i; (i = next++) < count;) {
                job(i);
                const std::size_t finished = ++done;
                if (caller && report)
                    report(static_cast<double>(finished) / static_cast<double>(count));
            }
        } catch (...) {
            fail();
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            start_helpers(helpers,
                          std::max<std::size_t>(std::min<std::size_t>(threads, count), 1) - 1,
                          [&] { work(false); });
        } catch (...) {
            fail();
        }
        work(true);
    }  // every helper joined
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tonerom
