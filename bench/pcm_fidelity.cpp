// The PCM encoder's fidelity, as heard and each file in the band it is heard in: the noise
// shaper, a plain 7-bit encoder (TPDF dither through the inverse of the mixer's curve at its best
// gain) and the DMC image of the same file (the hifi search at the DMC's top rate, for the
// image's played sequence, through the mixer too), on a recorded voice, songs and drum hits.
// The aims: 4 dB over the plain encoder and 10 dB over the DMC image on each. It judges nothing.
//
//     tonerom_bench_fidelity --pcm [RATE_HZ...]
#include "pcm_fidelity.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dmc/dmc.h"
#include "encode/encode.h"
#include "pcm_encode/pcm_encode.h"

namespace tonerom::bench {
namespace {

namespace fs = std::filesystem;

struct pcm_material {
    const char* name;
    std::string make;  // a sox command line's input part: a file and its effects
};

std::vector<pcm_material> pcm_materials() {
    return {
        {"voice: Front_Center.wav", "/usr/share/sounds/alsa/Front_Center.wav"},
        {"song: neverball track1", "/usr/share/games/neverball/bgm/track1.ogg trim 20 10"},
        {"song: neverball track4", "/usr/share/games/neverball/bgm/track4.ogg trim 40 10"},
        {"song: morning coffee",
         "/usr/share/asterisk/moh/manolo_camp-morning_coffee.wav trim 20 10"},
        {"drum: 808 snare", "/usr/share/hydrogen/data/drumkits/TR808EmulationKit/808_Snare_1.flac"},
        {"drum: 808 kick",
         "/usr/share/hydrogen/data/drumkits/TR808EmulationKit/808_Kick_Long.flac"},
        {"drum: crash", "/usr/share/hydrogen/data/drumkits/GMRockKit/Crash-Hard.wav"},
    };
}

// The material at `rate_hz`, channels mixed, as floats.
std::vector<float> samples_at(const fs::path& dir, const pcm_material& m, double rate_hz) {
    const std::string raw = (dir / "made.f32").string();
    const std::string input = m.make.substr(0, m.make.find(' '));
    const std::string effects =
        m.make.find(' ') == std::string::npos ? "" : m.make.substr(m.make.find(' '));
    const std::string command = "sox " + input + " -t f32 -c 1 " + raw + effects + " rate -v " +
                                std::to_string(rate_hz) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("could not make " + std::string(m.name));
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples(fs::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

double pcm_heard_db(std::span<const float> samples, const pcm_encoded& encoded, double rate_hz,
                    const band& b) {
    return played_fidelity(samples, heard_samples(recording_levels(encoded)), rate_hz, b)
        .band_snr_db;
}

// The DMC image's figure as heard: the hifi run's search for the fixed plan from the stream
// area's start, encoded for the mixer's curve where that plays better.
double dmc_heard_db(std::span<const float> samples, const band& b) {
    encode_settings settings{encoder_kind::search, {}, 0, dmc_top_rate_hz};
    settings.mixer_if_better = true;
    const encoded_stream encoded = encode_recording(samples, settings, nullptr);
    const std::vector<std::uint8_t> levels = played_levels(encoded.bytes, encoded.q, encoded.start);
    const int lag = played_fidelity(samples, levels, dmc_top_rate_hz, b).lag;
    return heard_fidelity(samples, levels, dmc_top_rate_hz, b, lag).band_snr_db;
}

void measure(const fs::path& dir, const pcm_material& m, const std::vector<double>& rates) {
    const std::vector<float> dmc_samples = samples_at(dir, m, dmc_top_rate_hz);
    const band b = pcm_heard_band(dmc_samples, dmc_top_rate_hz, sound_kind::automatic, 0);
    const double dmc_db = dmc_heard_db(dmc_samples, b);
    for (const double rate : rates) {
        const std::vector<float> samples = samples_at(dir, m, rate);
        pcm_settings settings{rate, {}, b, 0};
        const auto start = std::chrono::steady_clock::now();
        const pcm_encoded shaped = encode_pcm(samples, settings);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const pcm_encoded plain = plain_pcm(samples, settings);
        const double shaped_db = pcm_heard_db(samples, shaped, rate, b);
        const double plain_db = pcm_heard_db(samples, plain, rate, b);
        std::printf("  %-26s %-7s %6.0f  %6.1f  %6.1f  %6.1f  %+5.1f  %+5.1f  %5.1f dB  %6.3f s\n",
                    m.name, same_band(b, speech_band) ? "speech" : "music", rate, shaped_db,
                    plain_db, dmc_db, shaped_db - plain_db, shaped_db - dmc_db, shaped.gain_db,
                    took.count());
    }
}

}  // namespace

int pcm_table(int argc, char** argv) {
    std::vector<double> rates;
    for (int i = 2; i < argc; ++i) rates.push_back(std::atof(argv[i]));
    if (rates.empty()) rates = {24000};
    std::string pattern = (fs::temp_directory_path() / "tonerom-pcm-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir(pattern);
    std::printf(
        "PCM as heard, each file in its band: the shaper against a plain 7-bit encoder\n"
        "(aim: +4 dB) and the DMC image at 33,143.9 Hz (aim: +10 dB)\n");
    std::printf("  %-26s %-7s %6s  %6s  %6s  %6s  %5s  %5s  %8s  %8s\n", "file", "band", "Hz",
                "shaped", "plain", "DMC", "-plain", "-DMC", "gain", "encode");
    int status = 0;
    try {
        for (const pcm_material& m : pcm_materials()) measure(dir, m, rates);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonerom_bench_fidelity: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}

}  // namespace tonerom::bench
