// Speed and memory figures: the encoder alone, a whole run on the largest accepted WAV beside the
// floor of copying it, a run on the bundled sample beside an empty program, and the peak resident
// memory of those runs. Prints min / median / max of each; it judges nothing.
//
//     tonerom_bench [--runs N] [--tool PATH] [--small WAV]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dmc/dmc.h"
#include "launched.h"
#include "wav/wav.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// The macros supply the defaults, so the benchmark runs without arguments. runs must stay at 1 or
// more, because summarize has no answer for an empty list.
struct options {
    int runs = 21;
    std::string tool = TONEROM_BINARY;
    std::string small_wav = TONEROM_SMALL_WAV;
};

struct summary {
    double min;
    double median;
    double max;
};

// Takes its own copy, so sorting leaves the caller's figures in run order. The list must not be
// empty: front, back and the middle index all need at least one value.
summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the two middle values: 1, 2, 4, 9 give (2 + 4) / 2 = 3. An odd count
    // takes the one in the middle, index 1 of three.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

// Each figure takes its precision from decimals through the %.* form. An empty unit also drops the
// two spaces before it, as the ratio row needs.
void print_row(const char* label, const summary& s, const char* unit, int decimals) {
    std::printf("  %-34s min %10.*f   median %10.*f   max %10.*f%s%s\n", label, decimals, s.min,
                decimals, s.median, decimals, s.max, *unit ? "  " : "", unit);
}

// Samples that look like sound: mixed tones of several speeds with a little noise, so every rule
// of the encoder (rise, fall, flat) comes up in an irregular order.
bytes audio_like_samples(std::size_t count) {
    // The fixed seed gives the same samples on every run, so separate runs of the benchmark time
    // the same work.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-3, 3);
    bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        // The amplitudes and the noise add up to at most 113, so v stays between 15 and 241. The
        // clamp below would matter only with larger amplitudes, where it keeps the cast to a byte
        // in range.
        const double v = 128 + 60 * std::sin(t * 0.0031) + 30 * std::sin(t * 0.027) +
                         15 * std::sin(t * 0.31) + 5 * std::sin(t * 1.7) + noise(random);
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

// Writes the lowest byte first: 32000 is 0x7D00, so width 2 gives 00 7D and width 4 gives 00 7D 00
// 00. Width may not exceed 4, as a shift by 32 bits is undefined for this type.
void put_le(bytes& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 32000 Hz 8-bit mono WAV whose 58-byte header (a format chunk of 18 bytes and a fact chunk)
// puts the samples at position 59, where the tool takes them from.
bytes wav_file(const bytes& samples) {
    const auto size = static_cast<std::uint32_t>(samples.size());
    bytes out;
    for (char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
    // The RIFF size leaves out its own first 8 bytes: 58 + size - 8 = 50 + size.
    put_le(out, 50 + size, 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
    // 18 bytes are the 16 of the plain PCM format and a 2-byte extension length, written as 0
    // below. Header total: 12 + (8 + 18) + (8 + 4) + 8 = 58.
    put_le(out, 18, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 1, 2);  // mono
    put_le(out, 32000, 4);
    // Bytes per second equal the sample rate, since a mono 8-bit sample is one byte. The block
    // size of 1 follows from the same.
    put_le(out, 32000, 4);
    put_le(out, 1, 2);
    put_le(out, 8, 2);
    put_le(out, 0, 2);
    for (char c : std::string("fact")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, 4, 4);
    // The fact chunk counts samples, which equals the byte count at one byte each.
    put_le(out, size, 4);
    for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, size, 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

void write_file(const fs::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // A failed open leaves the stream in a failed state and turns the write into nothing, so this
    // one check covers both.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

using tonerom::bench::measured;

// Hands back the exit status unjudged, for the one caller to whom a failing run is an answer and
// not an error.
measured run_program(const fs::path& dir, const std::vector<std::string>& words) {
    return tonerom::bench::run_launched(TONEROM_BENCH_LAUNCH, dir, words);
}

// Throws on a nonzero status, so the time of a failed run never enters the figures.
measured run_checked(const fs::path& dir, const std::vector<std::string>& words) {
    const measured m = run_program(dir, words);
    if (m.status != 0)
        throw std::runtime_error(words.front() + " ended with status " + std::to_string(m.status));
    return m;
}

// The error_code form does not throw, so a file that is not there is no error.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void bench_encoder(const options& opt) {
    constexpr std::size_t samples = 8 * 1024 * 1024;
    const bytes input = audio_like_samples(samples + 1);
    // Eight samples pack into one output byte, which makes this buffer 1 MiB.
    bytes out(samples / 8);
    std::vector<double> rates;
    // Mixing a byte of each result into a volatile keeps the compiler from dropping the encode as
    // unused work.
    volatile std::uint8_t sink = 0;
    // Run -1 warms up caches and memory pages and is not recorded.
    for (int run = -1; run < opt.runs; ++run) {
        tonerom::delta_encoder encoder;
        const auto start = std::chrono::steady_clock::now();
        encoder.encode_buffer(input, out.data());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The mask keeps the index in range for the warm-up too: -1 & 1023 is 1023.
        sink = sink ^ out[run & 1023];
        if (run >= 0) rates.push_back(static_cast<double>(samples) / 1e6 / took.count());
    }
    const summary s = summarize(rates);
    std::printf("Encoder alone, %zu audio-like samples in one buffer, %d runs\n", samples,
                opt.runs);
    print_row("input", s, "MB/s", 0);
    // Samples are single bytes, so 1000 MB/s is 1 ns per sample and 500 MB/s is 2 ns.
    std::printf("  %-34s %.3f ns per sample at the median\n\n", "", 1e3 / s.median);
}

void bench_runs(const options& opt) {
    // mkdtemp writes the chosen name over the X characters, hence the modifiable string.
    const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tonerom-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    // Removes the folder when bench_runs is left, also when a failed run throws.
    struct cleanup {
        fs::path dir;
        ~cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } remove_dir{dir};

    // The runs get dir and bare file names, so a relative tool path is resolved here, against the
    // caller's folder.
    const std::string tool = fs::absolute(opt.tool).string();
    fs::copy_file(opt.small_wav, dir / "small.wav");
    // The template of a folder; a tool with a player of its own runs without one and is measured
    // that way.
    const bool builtin_player = run_program(dir, {tool, "small"}).status == 0;
    // Written only if the probe run failed without it. The probe needs small.wav in place and must
    // come before this file exists, or it would tell nothing.
    if (!builtin_player) write_file(dir / "tonerom.dat", bytes(100, 0xEA));

    const std::size_t largest = static_cast<std::size_t>(tonerom::wav_size_limit);
    // Taking off the 58 header bytes makes the whole file exactly as large as the limit.
    write_file(dir / "large.wav", wav_file(audio_like_samples(largest - 58)));
    const std::vector<std::string> large_run = {tool, "large"};
    const std::vector<std::string> floor_run = {TONEROM_BENCH_FLOOR, "large.wav", "copy.wav",
                                                "extra.bin"};
    // Called before each large or floor run and outside the measured time, so every such run
    // creates its outputs afresh instead of overwriting old ones.
    const auto clear_outputs = [&] {
        for (const char* name :
             {"large.snd", "large.nes", "small.snd", "small.nes", "copy.wav", "extra.bin"})
            remove_quietly(dir / name);
    };

    // One of each first, so both find the input in the page cache.
    clear_outputs();
    run_checked(dir, large_run);
    clear_outputs();
    run_checked(dir, floor_run);
    std::vector<double> run_ms, floor_ms, ratios, large_kib;
    // Alternating the two programs lets a slow drift of the machine touch both sides of a pair
    // about equally.
    for (int i = 0; i < opt.runs; ++i) {
        clear_outputs();
        const measured r = run_checked(dir, large_run);
        clear_outputs();
        const measured f = run_checked(dir, floor_run);
        run_ms.push_back(r.milliseconds);
        floor_ms.push_back(f.milliseconds);
        ratios.push_back(r.milliseconds / f.milliseconds);
        large_kib.push_back(r.resident_kib);
    }
    const summary run_s = summarize(run_ms);
    const summary floor_s = summarize(floor_ms);
    std::printf("Whole run on the largest accepted WAV (%zu bytes), %d alternating pairs%s\n",
                largest, opt.runs, builtin_player ? "" : ", 100-byte tonerom.dat");
    print_row("tonerom run", run_s, "ms", 2);
    print_row("floor: copy the WAV + write 2 MiB", floor_s, "ms", 2);
    print_row("run / floor, pair by pair", summarize(ratios), "", 2);
    // This can differ from the median of the pair ratios. Pairs 10/5, 12/4 and 20/8 have ratios 2,
    // 3 and 2.5, median 2.5, while the medians 12 and 5 give 2.4.
    std::printf("  %-34s %.2f (median run / median floor)\n\n", "", run_s.median / floor_s.median);

    std::vector<double> small_ms, empty_ms, small_kib, empty_kib;
    const std::vector<std::string> small_run = {tool, "small"};
    const std::vector<std::string> empty_run = {TONEROM_BENCH_EMPTY};
    // One clearing per pair is enough here, since the empty program writes no files.
    for (int i = 0; i < opt.runs; ++i) {
        clear_outputs();
        const measured r = run_checked(dir, small_run);
        const measured e = run_checked(dir, empty_run);
        small_ms.push_back(r.milliseconds);
        empty_ms.push_back(e.milliseconds);
        small_kib.push_back(r.resident_kib);
        empty_kib.push_back(e.resident_kib);
    }
    const summary small_s = summarize(small_ms);
    const summary empty_s = summarize(empty_ms);
    std::printf("Run on the bundled sample (%ju bytes) beside an empty C++ program, %d pairs\n",
                static_cast<std::uintmax_t>(fs::file_size(dir / "small.wav")), opt.runs);
    print_row("tonerom run", small_s, "ms", 2);
    print_row("empty C++ program", empty_s, "ms", 2);
    std::printf("  %-34s %.2f ms beyond process start (median)\n\n", "",
                small_s.median - empty_s.median);

    const summary large_mem = summarize(large_kib);
    const summary small_mem = summarize(small_kib);
    const summary empty_mem = summarize(empty_kib);
    std::printf("Peak resident memory\n");
    print_row("tonerom, largest WAV", large_mem, "KiB", 0);
    print_row("tonerom, bundled sample", small_mem, "KiB", 0);
    print_row("empty C++ program", empty_mem, "KiB", 0);
    // Sets the worst peak against the lowest baseline, so the difference is the largest these runs
    // support.
    std::printf("  %-34s %.0f KiB (largest run's max less the empty program's min)\n", "",
                large_mem.max - empty_mem.min);
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            // atoi yields 0 for text that is no number, and the max turns that and negative counts
            // into one run.
            opt.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--tool" && i + 1 < argc) {
            opt.tool = argv[++i];
        } else if (arg == "--small" && i + 1 < argc) {
            opt.small_wav = argv[++i];
        } else {
            // Also reached when an option comes last without its value, because the i + 1 < argc
            // tests above then fail.
            std::fprintf(stderr, "usage: %s [--runs N] [--tool PATH] [--small WAV]\n", argv[0]);
            return 2;
        }
    }
    try {
        bench_encoder(opt);
        bench_runs(opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonerom_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
