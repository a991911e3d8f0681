// The encoder's thread pool: jobs handed out to the cores this process may use, the calling
// thread among them, and runs of jobs within jobs on the same threads, so that a set's or a
// batch's recordings and all their encoders' work share the cores. A run's caller takes its own
// jobs, then waits for their last, a helper started in its place meanwhile; helpers end when no
// job is left. The jobs' results do not depend on which thread runs them, so a run that gets
// fewer threads than it asks for writes the same bytes.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "encode/encode.h"
#include "io/io.h"

namespace tonerom {

unsigned usable_cores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

// One run's jobs: handed out in order; the first failure is kept and ends the handing out.
struct job_pool::batch {
    batch(const std::function<void(std::size_t)>& j, const std::function<void(double)>& r,
          std::size_t n, int d, std::size_t outermost)
        : job(j), report(r), count(n), depth(d), root(outermost) {}
    const std::function<void(std::size_t)>& job;
    const std::function<void(double)>& report;
    std::size_t count;
    int depth;  // 1 for a run from outside any job, one more for a run from one of its jobs
    // Of a deeper run: the job of the outermost run it is part of, whose order it keeps.
    std::size_t root;
    std::size_t next = 0, taken = 0, ended = 0;  // under the pool's lock
    std::atomic<std::size_t> done{0};
    std::exception_ptr failure;          // under the pool's lock
    std::condition_variable last_ended;  // for its caller, which waits for it
};

job_pool::job_pool(unsigned threads) : capacity_(std::max(threads, 1u)) {}

job_pool::~job_pool() {
    std::list<helper> ending;
    {
        const std::lock_guard held(lock_);
        ending.swap(helpers_);
    }
    ending.clear();  // every helper joined: with no run under way, each is ending
}

// The next job, taken under the lock: its batch, or none. Work goes in the order of the
// outermost run's jobs (the caller's order: a set's longest recording first), all of one job's
// deeper work before the next job is begun, the newest of it first.
job_pool::batch* job_pool::take(std::size_t& index) {
    batch* best = nullptr;
    const auto order = [](const batch* b) { return b->depth == 1 ? b->next : b->root; };
    for (auto at = open_.rbegin(); at != open_.rend(); ++at)
        if ((*at)->next < (*at)->count && (!best || order(*at) < order(best))) best = *at;
    if (!best) return nullptr;
    index = best->next++;
    ++best->taken;
    return best;
}

// Where the calling thread is (depth 0: in no job), under the lock.
job_pool::place& job_pool::place_here() {
    const std::thread::id self = std::this_thread::get_id();
    for (place& p : places_)
        if (p.thread == self) return p;
    return places_.emplace_back(place{self, 0, 0});
}

// Runs job `index` of `b` outside the lock; `caller`: on the thread that runs the batch, which
// alone reports.
void job_pool::run_one(batch& b, std::size_t index, bool caller,
                       std::unique_lock<std::mutex>& held) {
    const place outer = std::exchange(
        place_here(), place{std::this_thread::get_id(), b.depth, b.depth == 1 ? index : b.root});
    held.unlock();
    std::exception_ptr failure;
    try {
        b.job(index);
        const std::size_t finished = ++b.done;
        if (caller && b.report)
            b.report(static_cast<double>(finished) / static_cast<double>(b.count));
    } catch (...) {
        failure = std::current_exception();
    }
    held.lock();
    place_here() = outer;
    if (failure) {
        b.next = b.count;  // no job handed out after it; those under way finish
        if (!b.failure) b.failure = failure;
    }
    if (++b.ended == b.taken && b.next >= b.count) b.last_ended.notify_one();
}

// Starts helpers while jobs wait and fewer threads than the pool's work: a thread the system
// will not start leaves the jobs to those there are, the callers' at least. Helpers that have
// ended are joined first.
void job_pool::start_helpers() {
    helpers_.remove_if([](const helper& h) { return h.ended; });
    std::size_t waiting = 0;
    for (const batch* b : open_) waiting += b->count - std::min(b->next, b->count);
    if (active_ >= capacity_ || starting_ >= waiting) return;
    const interrupts_blocked blocked;  // the helpers start with the caller's mask
    while (active_ < capacity_ && starting_ < waiting) {
        helper& h = helpers_.emplace_back();
        try {
            h.thread = std::jthread([this, &h] { serve(h); });
        } catch (const std::system_error&) {
            helpers_.pop_back();
            return;
        }
        ++active_;
        ++starting_;
    }
}

// A helper: takes jobs while there are any and the pool has no more threads at work than it may,
// then ends.
void job_pool::serve(helper& h) {
    std::unique_lock held(lock_);
    --starting_;
    for (std::size_t index; active_ <= capacity_;) {
        batch* b = take(index);
        if (!b) break;
        run_one(*b, index, false, held);
    }
    --active_;
    std::erase_if(places_, [](const place& p) { return p.thread == std::this_thread::get_id(); });
    h.ended = true;
}

void job_pool::run(std::size_t count, const std::function<void(std::size_t)>& job,
                   const std::function<void(double)>& report) {
    std::unique_lock held(lock_);
    const place here = place_here();
    batch b(job, report, count, here.depth + 1, here.root);
    // A thread in no job of the pool is one more at work while this run lasts.
    const bool outside = here.depth == 0;
    active_ += outside;
    open_.push_back(&b);
    start_helpers();
    // The caller takes its own jobs; then, while others finish the last of them, it waits, and
    // a helper may take its place at the pool's other work.
    for (std::size_t index; b.next < b.count;) {
        index = b.next++;
        ++b.taken;
        run_one(b, index, true, held);
    }
    if (b.ended < b.taken) {
        --active_;
        start_helpers();
        b.last_ended.wait(held, [&] { return b.ended == b.taken; });
        ++active_;
    }
    std::erase(open_, &b);
    active_ -= outside;
    const std::exception_ptr failure = b.failure;
    held.unlock();
    if (failure) std::rethrow_exception(failure);
}

unsigned job_pool::threads() const {
    return capacity_;
}

void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
              const std::function<void(double)>& report) {
    job_pool pool(
        static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1))));
    pool.run(count, job, report);
}

}  // namespace tonerom
