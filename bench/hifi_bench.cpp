// Speed and memory figures of the hifi run: the resampler alone (44.1 kHz to the fastest DMC
// rate), and whole runs of the binary on files sox makes (a minute of 44.1 kHz stereo WAV, the
// longest recording an MMC5 or mapper-17 image holds as 48 kHz stereo FLAC, alone and with its
// 48 kHz preview) with their peak resident memory; a sound test of 20 one-second clips in one
// image beside the run of one clip alone, with the image's size; and a set and a --dmc batch of
// recordings of uneven length against their floor, the longer of the longest alone and the
// run's CPU time over the cores it may use (run it under taskset to vary them). Prints min /
// median / max of each; it judges nothing.
//
//     tonerom_hifi_bench [--runs N] [--uneven]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "dmc/dmc.h"
#include "encode/encode.h"
#include "launched.h"

namespace {

namespace fs = std::filesystem;

void print_row(const std::string& label, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("  %-46s min %10.1f   median %10.1f   max %10.1f  %s\n", label.c_str(),
                values.front(), median, values.back(), unit);
}

using tonerom::bench::measured;

measured run_program(const fs::path& dir, const std::vector<std::string>& words) {
    return tonerom::bench::run_launched(TONEROM_BENCH_LAUNCH, dir, words);
}

void bench_resampler(int runs) {
    constexpr double from = 44100, seconds = 60;
    std::vector<float> in(static_cast<std::size_t>(from * seconds));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.4 * std::sin(i * 0.0627) + 0.2 * std::sin(i * 0.31));
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> out = tonerom::resample(in, from, tonerom::dmc_rate_hz(15), {});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (out.empty()) throw std::runtime_error("the resampler made nothing");
        rates.push_back(static_cast<double>(in.size()) / took.count() / 1e6);
    }
    std::printf("Resampler, 60 s at 44.1 kHz to 33143.9 Hz (very high quality), one core:\n");
    print_row("input samples a second", rates, "million");
}

// The wall times and peak memories of `runs` runs of `words` in `dir`.
void measure_runs(const fs::path& dir, const std::vector<std::string>& words, int runs,
                  const std::string& label) {
    std::vector<double> times, memory;
    for (int r = 0; r < runs; ++r) {
        const measured m = run_program(dir, words);
        if (m.status != 0) throw std::runtime_error(label + ": status " + std::to_string(m.status));
        times.push_back(m.milliseconds);
        memory.push_back(m.resident_kib);
    }
    print_row(label + ", wall time", times, "ms");
    print_row(label + ", peak resident memory", memory, "KiB");
}

void bench_runs(int runs, const fs::path& dir) {
    const struct {
        const char* name;
        const char* make;  // sox's arguments, or empty for the file of the row before
        const char* preview;
    } inputs[] = {
        {"minute.wav", "-n -r 44100 -b 16 -c 2 minute.wav synth 60 sine 440 sine 660 vol 0.4", ""},
        {"longest.flac", "-n -r 48000 -b 16 -c 2 longest.flac synth 249 sine 440 vol 0.4", ""},
        {"longest.flac", "", "heard.wav"},
    };
    std::printf("Whole hifi runs (tonerom --hifi -q [--preview heard.wav] FILE), %d each:\n", runs);
    for (const auto& input : inputs) {
        const std::string command =
            "cd '" + dir.string() + "' && sox " + input.make + " 2>/dev/null";
        if (*input.make && std::system(command.c_str()) != 0)
            throw std::runtime_error("sox failed: " + command);
        std::vector<std::string> words = {TONEROM_BINARY, "--hifi", "-q", input.name};
        if (*input.preview) words.insert(words.begin() + 3, {"--preview", input.preview});
        measure_runs(dir, words, runs,
                     std::string(input.name) + (*input.preview ? " + preview" : ""));
    }
}

void bench_set(int runs, const fs::path& dir) {
    constexpr int clips = 20;
    std::vector<std::string> words = {TONEROM_BINARY, "--hifi", "-q", "-o", "set"};
    for (int i = 1; i <= clips; ++i) {
        const std::string name = "clip" + std::to_string(i) + ".wav";
        const std::string command = "cd '" + dir.string() + "' && sox -n -r 44100 -b 16 -c 1 " +
                                    name + " synth 1 pluck " + std::to_string(200 + 37 * i) +
                                    " vol 0.6 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
        words.push_back(name);
    }
    std::printf("A sound test: %d one-second clips of 44.1 kHz WAV in one image, %d runs each:\n",
                clips, runs);
    measure_runs(dir, words, runs, "tonerom --hifi -q -o set clip1.wav ... clip20.wav");
    measure_runs(dir, {TONEROM_BINARY, "--hifi", "-q", "clip1.wav"}, runs,
                 "one clip alone (tonerom --hifi -q clip1.wav)");
    const auto set_bytes = static_cast<long>(fs::file_size(dir / "set.nes"));
    const auto one_bytes = static_cast<long>(fs::file_size(dir / "clip1.nes"));
    std::printf("  image of all %d: %ld bytes (%ld banks of 16 KiB); %d images of one: %ld bytes\n",
                clips, set_bytes, (set_bytes - 16) / 16384, clips, clips * one_bytes);
}

// Makes `name` in `dir` with `command` (a shell line; NAME stands for the file).
void make_file(const fs::path& dir, const std::string& name, std::string command) {
    for (std::size_t at; (at = command.find("NAME")) != std::string::npos;)
        command.replace(at, 4, name);
    command = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The median of `runs` runs of `words`: wall time and CPU time, in ms.
std::pair<double, double> median_run(const fs::path& dir, const std::vector<std::string>& words,
                                     int runs) {
    std::vector<double> walls, cpus;
    for (int r = 0; r < runs; ++r) {
        const measured m = run_program(dir, words);
        if (m.status != 0)
            throw std::runtime_error(words[1] + ": status " + std::to_string(m.status));
        walls.push_back(m.milliseconds);
        cpus.push_back(m.cpu_milliseconds);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// A run over several files against its floor: the longest of them alone, or the run's CPU time
// spread over every core, whichever is longer.
void against_floor(const fs::path& dir, const std::vector<std::string>& run_words,
                   const std::vector<std::string>& files,
                   const std::function<std::vector<std::string>(const std::string&)>& alone,
                   int runs, const std::string& label) {
    std::vector<std::string> words = run_words;
    words.insert(words.end(), files.begin(), files.end());
    const auto [wall, cpu] = median_run(dir, words, runs);
    double longest = 0;
    std::string longest_name;
    for (const std::string& f : files)
        if (const double ms = median_run(dir, alone(f), runs).first; ms > longest) {
            longest = ms;
            longest_name = f;
        }
    const unsigned cores = tonerom::usable_cores();
    const double floor = std::max(longest, cpu / cores);
    std::printf("  %-46s %8.0f ms   CPU %8.0f ms over %u cores = %6.0f ms\n", label.c_str(), wall,
                cpu, cores, cpu / cores);
    std::printf("  %-46s %8.0f ms   (%s)\n", "the longest alone", longest, longest_name.c_str());
    std::printf("  %-46s %8.2f times the floor, %.0f ms   (aim: at most 1.5)\n", "the run",
                wall / floor, floor);
}

// Eight recordings of uneven length, as one image and as a --dmc batch of the short ones.
void bench_uneven(int runs, const fs::path& dir) {
    const std::pair<const char*, const char*> made[] = {
        {"hello.wav", "espeak-ng -v en -w NAME hello"},
        {"goodbye.wav", "espeak-ng -v en -w NAME goodbye"},
        {"kick.wav", "sox -n -r 44100 -b 16 NAME synth 0.35 sine 130-45 fade 0 0.35 0.3"},
        {"bell.wav",
         "sox -n -r 48000 -b 24 NAME synth 2 sine 830 sine 2210 remix - fade l 0.002 2 1.99"},
        {"drums.wav",
         "sox -n -r 44100 -b 16 NAME synth 0.25 whitenoise vol 0.5 fade 0 0.25 0.2 "
         "pad 0 0.25 repeat 8"},
        {"song1.wav",
         "sox -n -r 44100 -b 16 -c 2 NAME synth 16 pluck 250 pluck 340 pinknoise "
         "vol 0.3 tremolo 3 60"},
        {"song2.wav",
         "sox -n -r 44100 -b 16 -c 2 NAME synth 16 pluck 300 pluck 380 pinknoise "
         "vol 0.3 tremolo 4 60"},
        {"song3.wav",
         "sox -n -r 44100 -b 16 -c 2 NAME synth 16 pluck 350 pluck 420 pinknoise "
         "vol 0.3 tremolo 5 60"},
    };
    std::vector<std::string> files;
    for (const auto& [name, command] : made) {
        make_file(dir, name, command);
        files.push_back(name);
    }
    std::printf(
        "Eight recordings of uneven length (two words, a kick, a 2 s bell, 4.5 s of drums,\n"
        "three 16 s songs), medians of %d runs:\n",
        runs);
    against_floor(
        dir, {TONEROM_BINARY, "--hifi", "-q", "-o", "uneven"}, files,
        [](const std::string& f) {
            return std::vector<std::string>{TONEROM_BINARY, "--hifi", "-q", "-o", "alone", f};
        },
        runs, "tonerom --hifi -q -o uneven (the eight)");
    const std::vector<std::string> short_ones(files.begin(), files.begin() + 3);
    std::vector<std::string> batch;
    for (int copy = 0; copy < 8; ++copy)
        for (const std::string& f : short_ones) {
            const std::string name = std::to_string(copy) + f;
            fs::copy_file(dir / f, dir / name, fs::copy_options::overwrite_existing);
            batch.push_back(name);
        }
    against_floor(
        dir, {TONEROM_BINARY, "--dmc", "-q", "--rate", "fit", "-t", "batch"}, batch,
        [](const std::string& f) {
            return std::vector<std::string>{TONEROM_BINARY, "--dmc", "-q",    "--rate",
                                            "fit",          "-o",    "alone", f};
        },
        runs, "tonerom --dmc -q (24 words and kicks)");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool uneven_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[i + 1]));
        uneven_only |= std::string(argv[i]) == "--uneven";
    }
    std::string pattern = (fs::temp_directory_path() / "tonerom-hifi-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    try {
        if (!uneven_only) {
            bench_resampler(runs);
            bench_runs(runs, dir);
            bench_set(runs, dir);
        }
        bench_uneven(runs, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonerom_hifi_bench: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
