/*
 * Runs the launcher with its standard output on a pipe, reads until the pipe closes, reaps the
 * launcher, then parses its one line into a `measured`.
 */
#include "launched.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace tonerom::bench {

measured run_launched(const std::string& launcher, const std::filesystem::path& dir,
                      const std::vector<std::string>& words) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> all = {launcher, dir.string()};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
    for (auto& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, the read loop below would never see end of file.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start the launcher");
    }
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    measured m;
    long long ns = 0, cpu_ns = 0;
    long kib = 0;
    // A launcher that fails itself leaves standard output empty, so no field parses; a program's
    // own failure arrives in `status`. "0 2500000 2048 1500000" gives 2.5 ms, 2048 KiB and 1.5 ms
    // of CPU.
    if (std::sscanf(line.c_str(), "%d %lld %ld %lld", &m.status, &ns, &kib, &cpu_ns) != 4)
        throw std::runtime_error("the launcher could not run " + words.front());
    m.milliseconds = static_cast<double>(ns) / 1e6;
    m.cpu_milliseconds = static_cast<double>(cpu_ns) / 1e6;
    m.resident_kib = static_cast<double>(kib);
    return m;
}

}  // namespace tonerom::bench
