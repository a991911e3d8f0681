#include "fidelity/fidelity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tonerom {

namespace {

void run_section(std::vector<double>& x, const biquad& f, bool backward) {
    double z1 = 0, z2 = 0;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        double& v = x[static_cast<std::size_t>(backward ? n - 1 - k : k)];
        const double y = f.b0 * v + z1;
        z1 = f.b1 * v - f.a1 * y + z2;
        z2 = f.b2 * v - f.a2 * y;
        v = y;
    }
}

struct sums {
    double source = 0, played = 0, cross = 0;
};

sums sums_at_lag(const std::vector<float>& s, const std::vector<float>& p, int lag) {
    sums t;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        const std::ptrdiff_t j = k + lag;
        const double pv = j >= 0 && j < n ? p[static_cast<std::size_t>(j)] : 0.0;
        const double sv = s[static_cast<std::size_t>(k)];
        t.source += sv * sv;
        t.played += pv * pv;
        t.cross += sv * pv;
    }
    return t;
}

double db(double ratio) {
    return 10 * std::log10(ratio);
}

double segmental_snr(const std::vector<float>& s, const std::vector<float>& p, int lag, double gain,
                     double rate_hz) {
    const std::size_t frame = static_cast<std::size_t>(std::lround(0.02 * rate_hz));
    std::vector<std::pair<double, double>> frames;  // source and error energy
    for (std::size_t start = 0; start + frame <= s.size(); start += frame) {
        double es = 0, ee = 0;
        for (std::size_t k = start; k < start + frame; ++k) {
            const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(k) + lag;
            const double pv = j >= 0 && j < static_cast<std::ptrdiff_t>(p.size())
                                  ? p[static_cast<std::size_t>(j)]
                                  : 0.0;
            const double e = s[k] - gain * pv;
            es += double{s[k]} * s[k];
            ee += e * e;
        }
        frames.emplace_back(es, ee);
    }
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
    if (b.low_hz == speech_band.low_hz && b.high_hz == speech_band.high_hz)
        return "speech 100 Hz-5 kHz";
    if (b.low_hz == wide_band.low_hz && b.high_hz == wide_band.high_hz) return "wide 50 Hz-10 kHz";
    return "band";
}

std::vector<float> band_limited(std::span<const float> signal, double rate_hz, const band& b) {
    std::vector<double> x(signal.begin(), signal.end());
    double mean = 0;
    for (double v : x) mean += v;
    if (!x.empty()) mean /= static_cast<double>(x.size());
    for (double& v : x) v -= mean;
    for (bool backward : {false, true}) {
        for (const biquad& f : butterworth(b.low_hz, rate_hz, true)) run_section(x, f, backward);
        for (const biquad& f : butterworth(b.high_hz, rate_hz, false)) run_section(x, f, backward);
    }
    return {x.begin(), x.end()};
}

std::vector<float> level_samples(std::span<const std::uint8_t> levels) {
    return {levels.begin(), levels.end()};
}

fidelity_figures measure_fidelity(std::span<const float> source, std::span<const float> played,
                                  double rate_hz, const band& b, int largest_lag) {
    std::vector<float> padded(source.size(), 0.0f);
    std::copy_n(played.begin(), std::min(played.size(), source.size()), padded.begin());
    const std::vector<float> s = band_limited(source, rate_hz, b);
    const std::vector<float> p = band_limited(padded, rate_hz, b);
    fidelity_figures best;
    double best_error = -1;
    for (int lag = -largest_lag; lag <= largest_lag; ++lag) {
        const sums t = sums_at_lag(s, p, lag);
        const double error = t.played > 0 ? t.source - t.cross * t.cross / t.played : t.source;
        if (best_error < 0 || error < best_error) {
            best_error = std::max(error, 0.0);
            best.lag = lag;
            best.fitted_gain = t.played > 0 ? t.cross / t.played : 0;
            best.band_snr_db = best_error > 0 ? db(t.source / best_error) : INFINITY;
        }
    }
    best.segmental_snr_db = segmental_snr(s, p, best.lag, best.fitted_gain, rate_hz);
    return best;
}

}  // namespace tonerom
