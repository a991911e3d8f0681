// Starts one program and reports how long it ran and the most memory it held resident.
//
// The kernel's peak for a child counts the memory of the process that started it: a spawned
// child runs in its parent's memory until it loads the new program, and that memory's peak is
// carried into the child's figure. The benchmark itself holds megabytes of samples, so it starts
// every measured program through this launcher, a static program that touches only a few pages
// of its own, far fewer than any program it measures.
//
//     tonerom_bench_launch DIRECTORY PROGRAM [ARGUMENT...]
//
// runs PROGRAM in DIRECTORY with its standard input, output and error on /dev/null and prints
// one line: the exit status (128 + signal for a killed program), the time from start to exit in
// nanoseconds, the peak resident memory in KiB, and the CPU time (user and system, every
// thread's) in nanoseconds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace {

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tonerom_bench_launch DIRECTORY PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const long long start = now_ns();
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[2]);
        return 2;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    const long long elapsed = now_ns() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto cpu_ns = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000LL;
    };
    std::printf("%d %lld %ld %lld\n", code, elapsed, usage.ru_maxrss,
                cpu_ns(usage.ru_utime) + cpu_ns(usage.ru_stime));
    return 0;
}
