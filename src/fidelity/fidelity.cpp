// Band SNR and segmental SNR of a played level sequence against its source: both band-limited,
// the playback's lag and gain found, in the bands the tool reports in.
#include "fidelity/fidelity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace tonerom {

namespace {

void run_section(std::vector<double>& x, const biquad& f, bool backward) {
    double z1 = 0, z2 = 0;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        double& v = x[static_cast<std::size_t>(backward ? n - 1 - k : k)];
        v = f.step(v, z1, z2);
    }
}

double db(double ratio) {
    return 10 * std::log10(ratio);
}

// The band as the rate can hold it: an edge past 0.45 of the rate is taken there.
band held_band(const band& b, double rate_hz) {
    const double high = std::min(b.high_hz, 0.45 * rate_hz);
    return {std::min(b.low_hz, high / 2), high};
}

void band_limit(std::vector<double>& x, double rate_hz, const band& b) {
    for (bool backward : {false, true}) {
        for (const biquad& f : butterworth(b.low_hz, rate_hz, true)) run_section(x, f, backward);
        for (const biquad& f : butterworth(b.high_hz, rate_hz, false)) run_section(x, f, backward);
    }
}

// The measure runs block by block, so that a recording of minutes needs a few MiB beside it:
// each block is band-limited with a margin on both sides longer than the filters' memory (a
// 4th-order high-pass at 50 Hz has died away to nothing in 0.5 s at 33 kHz), so that its core
// comes out as the whole signal's would.
constexpr std::size_t block_core = std::size_t{1} << 17;
constexpr std::size_t block_margin = std::size_t{1} << 14;

// A recording and its playback as the measure reads them; the playback is silence past its end.
template <class Played>
struct signal_pair {
    std::span<const float> source;
    Played played;  // played(k): the playback's sample k, for k below played_size
    std::size_t played_size;
    double rate_hz;
    band pass;
    double source_mean = 0, played_mean = 0;

    double played_at(std::size_t k) const { return k < played_size ? double{played(k)} : 0.0; }

    // Calls take(core, core_end, from, s, p) for each block: its core, and both signals over the
    // segment from `from` that holds the core and `reach` more samples either side, DC removed
    // and band-limited.
    template <class Take>
    void blocks(std::size_t reach, Take take) const {
        const std::size_t n = source.size();
        for (std::size_t core = 0; core < n; core += block_core) {
            const std::size_t core_end = std::min(n, core + block_core);
            const std::size_t margin = block_margin + reach;
            const std::size_t from = core > margin ? core - margin : 0;
            const std::size_t to = std::min(n, core_end + margin);
            std::vector<double> s(to - from), p(to - from);
            for (std::size_t k = from; k < to; ++k) {
                s[k - from] = source[k] - source_mean;
                p[k - from] = played_at(k) - played_mean;
            }
            band_limit(s, rate_hz, pass);
            band_limit(p, rate_hz, pass);
            take(core, core_end, from, s, p);
        }
    }
};

// Mean of the 20 ms frames' SNRs, each within -10 to 35 dB, frames within 40 dB of the loudest.
template <class Played>
double segmental_snr(const signal_pair<Played>& m, int lag, double gain) {
    const std::size_t frame = static_cast<std::size_t>(std::lround(0.02 * m.rate_hz));
    const auto n = static_cast<std::ptrdiff_t>(m.source.size());
    std::vector<std::pair<double, double>> frames;  // source and error energy
    const std::size_t reach = frame + static_cast<std::size_t>(std::abs(lag));
    m.blocks(reach, [&](std::size_t core, std::size_t core_end, std::size_t from,
                        const std::vector<double>& s, const std::vector<double>& p) {
        for (std::size_t start = (core + frame - 1) / frame * frame;
             start < core_end && static_cast<std::ptrdiff_t>(start + frame) <= n; start += frame) {
            double es = 0, ee = 0;
            for (std::size_t k = start; k < start + frame; ++k) {
                const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(k) + lag;
                const double pv = j >= 0 && j < n ? p[static_cast<std::size_t>(j) - from] : 0.0;
                const double e = s[k - from] - gain * pv;
                es += s[k - from] * s[k - from];
                ee += e * e;
            }
            frames.emplace_back(es, ee);
        }
    });
    double loudest = 0;
    for (const auto& f : frames) loudest = std::max(loudest, f.first);
    double total = 0;
    int counted = 0;
    for (const auto& [es, ee] : frames) {
        if (es <= 0 || es < loudest * 1e-4) continue;
        total += ee > 0 ? std::clamp(db(es / ee), -10.0, 35.0) : 35.0;
        ++counted;
    }
    return counted ? total / counted : 0;
}

// The lags tried are `centre` - `largest_lag` to `centre` + `largest_lag`; the segmental SNR,
// a second pass, only when asked.
template <class Played>
fidelity_figures measure(signal_pair<Played> m, int largest_lag, int centre = 0,
                         bool segmental = true) {
    const std::size_t n = m.source.size();
    for (std::size_t k = 0; k < n; ++k) {
        m.source_mean += m.source[k];
        m.played_mean += m.played_at(k);
    }
    if (n > 0) {
        m.source_mean /= static_cast<double>(n);
        m.played_mean /= static_cast<double>(n);
    }
    const auto lags = static_cast<std::size_t>(2 * largest_lag + 1);
    std::vector<double> cross(lags), energy(lags);  // per lag: source x playback, playback^2
    double source_energy = 0;
    m.blocks(static_cast<std::size_t>(largest_lag + std::abs(centre)),
             [&](std::size_t core, std::size_t core_end, std::size_t from,
                 const std::vector<double>& s, const std::vector<double>& p) {
                 for (std::size_t k = core; k < core_end; ++k) {
                     const double sv = s[k - from];
                     source_energy += sv * sv;
                     for (std::size_t i = 0; i < lags; ++i) {
                         const std::ptrdiff_t j =
                             static_cast<std::ptrdiff_t>(k + i) - largest_lag + centre;
                         if (j < 0 || j >= static_cast<std::ptrdiff_t>(n)) continue;
                         const double pv = p[static_cast<std::size_t>(j) - from];
                         cross[i] += sv * pv;
                         energy[i] += pv * pv;
                     }
                 }
             });
    fidelity_figures best;
    double best_error = -1;
    for (std::size_t i = 0; i < lags; ++i) {
        const double error =
            energy[i] > 0 ? source_energy - cross[i] * cross[i] / energy[i] : source_energy;
        if (best_error < 0 || error < best_error) {
            best_error = std::max(error, 0.0);
            best.lag = static_cast<int>(i) - largest_lag + centre;
            best.fitted_gain = energy[i] > 0 ? cross[i] / energy[i] : 0;
            best.band_snr_db = best_error > 0 ? db(source_energy / best_error) : INFINITY;
        }
    }
    if (segmental) best.segmental_snr_db = segmental_snr(m, best.lag, best.fitted_gain);
    return best;
}

}  // namespace

// Pole pairs at Q = 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)), by the bilinear transform warped
// to meet `hz` exactly.
std::array<biquad, 2> butterworth(double hz, double rate_hz, bool high_pass) {
    const double w = 2 * std::numbers::pi * hz / rate_hz;
    std::array<biquad, 2> sections{};
    const double qs[2] = {0.54119610014619698, 1.3065629648763766};
    for (int s = 0; s < 2; ++s) {
        const double alpha = std::sin(w) / (2 * qs[s]);
        const double c = std::cos(w);
        const double a0 = 1 + alpha;
        const double edge = high_pass ? (1 + c) / 2 : (1 - c) / 2;
        sections[s] = {edge / a0, (high_pass ? -2 : 2) * edge / a0, edge / a0, -2 * c / a0,
                       (1 - alpha) / a0};
    }
    return sections;
}

const char* band_name(const band& b) {
    if (same_band(b, speech_band)) return "speech 100 Hz-5 kHz";
    if (same_band(b, wide_band)) return "wide 50 Hz-10 kHz";
    return "band";
}

std::vector<float> band_limited(std::span<const float> signal, double rate_hz, const band& b) {
    std::vector<double> x(signal.begin(), signal.end());
    double mean = 0;
    for (double v : x) mean += v;
    if (!x.empty()) mean /= static_cast<double>(x.size());
    for (double& v : x) v -= mean;
    band_limit(x, rate_hz, held_band(b, rate_hz));
    return {x.begin(), x.end()};
}

std::vector<float> level_samples(std::span<const std::uint8_t> levels) {
    return {levels.begin(), levels.end()};
}

fidelity_figures measure_fidelity(std::span<const float> source, std::span<const float> played,
                                  double rate_hz, const band& b, int largest_lag) {
    const auto at = [played](std::size_t k) { return played[k]; };
    return measure(
        signal_pair<decltype(at)>{source, at, played.size(), rate_hz, held_band(b, rate_hz)},
        largest_lag);
}

fidelity_figures measure_fidelity(std::span<const float> source,
                                  std::span<const std::uint8_t> levels, double rate_hz,
                                  const band& b, int largest_lag) {
    const auto at = [levels](std::size_t k) { return static_cast<float>(levels[k]); };
    return measure(
        signal_pair<decltype(at)>{source, at, levels.size(), rate_hz, held_band(b, rate_hz)},
        largest_lag);
}

double band_snr_db(std::span<const float> source, std::span<const float> played, double rate_hz,
                   const band& b) {
    const auto at = [played](std::size_t k) { return played[k]; };
    return measure(
               signal_pair<decltype(at)>{source, at, played.size(), rate_hz, held_band(b, rate_hz)},
               0, 0, false)
        .band_snr_db;
}

double band_snr_db(std::span<const float> source, std::span<const std::uint8_t> levels,
                   double rate_hz, const band& b) {
    const auto at = [levels](std::size_t k) { return static_cast<float>(levels[k]); };
    return measure(
               signal_pair<decltype(at)>{source, at, levels.size(), rate_hz, held_band(b, rate_hz)},
               0, 0, false)
        .band_snr_db;
}

fidelity_figures measure_fidelity(std::span<const float> source,
                                  std::span<const std::uint8_t> levels,
                                  std::span<const float, 128> outputs, double rate_hz,
                                  const band& b, int lag, int largest_lag) {
    const auto at = [levels, outputs](std::size_t k) { return outputs[levels[k] & 127]; };
    return measure(
        signal_pair<decltype(at)>{source, at, levels.size(), rate_hz, held_band(b, rate_hz)},
        largest_lag, lag);
}

}  // namespace tonerom
