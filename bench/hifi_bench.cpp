// Speed and memory figures of the hifi run: the resampler alone (44.1 kHz to the fastest DMC
// rate), and whole runs of the binary on files sox makes (a minute of 44.1 kHz stereo WAV, the
// longest recording an MMC5 or mapper-17 image holds as 48 kHz stereo FLAC, alone and with its
// 48 kHz preview) with their peak resident memory; and a sound test of 20 one-second clips in one
// image beside the run of one clip alone, with the image's size. Prints min / median / max of each;
// it judges nothing.
//
//     tonerom_hifi_bench [--runs N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "dmc/dmc.h"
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

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    std::string pattern = (fs::temp_directory_path() / "tonerom-hifi-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    try {
        bench_resampler(runs);
        bench_runs(runs, dir);
        bench_set(runs, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonerom_hifi_bench: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
