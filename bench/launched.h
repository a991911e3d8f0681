// A program run through the benchmarks' launcher (launch.cpp), which starts it in a folder and
// reports its exit status, its wall time, its peak resident memory and its CPU time, none of the
// benchmark's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tonerom::bench {

struct measured {
    int status = -1;
    double milliseconds = 0;
    double resident_kib = 0;
    double cpu_milliseconds = 0;  // user and system time of all its threads
};

// Runs `words` (the program, then its arguments) in `dir` through `launcher`.
measured run_launched(const std::string& launcher, const std::filesystem::path& dir,
                      const std::vector<std::string>& words);

}  // namespace tonerom::bench
