// The noise shaper: error feedback through a filter whose response is the prediction-error
// filter of the fidelity measure's own weighting, so that the quantisation noise goes where the
// measure (and the ear, for the band the sound is heard in) weighs it least.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "encode/encode.h"
#include "pcm_encode/pcm_encode.h"

namespace tonerom {
namespace {

// Frequencies the weighting is sampled at, from 0 to half the rate.
constexpr int weighting_points = 2048;
// The weighting's floor outside the band, against its 1 inside: lower shapes harder and raises
// the noise outside more; this is where the figures of the benchmark's voice, song and drum
// peaked.
constexpr double weighting_floor = 1e-3;
// The largest error fed back, in outputs: about two steps of the curve at mid-scale.
constexpr double largest_error = 0.009;

double squared_response(const std::array<biquad, 2>& sections, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    double gain = 1;
    for (const biquad& s : sections)
        gain *= std::norm((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2));
    return gain;
}

// The measure filters forward and backward: its weighting is the band-pass's squared response,
// squared again.
std::vector<double> measure_weighting(const band& b, double rate_hz) {
    const auto high = butterworth(std::min(b.low_hz, 0.45 * rate_hz), rate_hz, true);
    const auto low = butterworth(std::min(b.high_hz, 0.45 * rate_hz), rate_hz, false);
    std::vector<double> weights;
    for (int i = 0; i < weighting_points; ++i) {
        const double w = std::numbers::pi * (i + 0.5) / weighting_points;
        const double h = squared_response(high, w) * squared_response(low, w);
        weights.push_back(h * h + weighting_floor);
    }
    return weights;
}

// Levinson-Durbin: the prediction-error filter of order `order` for autocorrelation `r`.
std::vector<double> prediction_error_filter(std::span<const double> r, int order) {
    std::vector<double> a(static_cast<std::size_t>(order) + 1, 0.0), next = a;
    a[0] = 1;
    double error = r[0];
    for (int m = 1; m <= order; ++m) {
        double acc = r[static_cast<std::size_t>(m)];
        for (int k = 1; k < m; ++k)
            acc += a[static_cast<std::size_t>(k)] * r[static_cast<std::size_t>(m - k)];
        const double reflection = -acc / error;
        next = a;
        for (int k = 1; k < m; ++k)
            next[static_cast<std::size_t>(k)] += reflection * a[static_cast<std::size_t>(m - k)];
        next[static_cast<std::size_t>(m)] = reflection;
        a = next;
        error *= 1 - reflection * reflection;
    }
    return {a.begin() + 1, a.end()};
}

}  // namespace

std::vector<double> shaping_filter(const band& b, double rate_hz, int order) {
    const std::vector<double> weights = measure_weighting(b, rate_hz);
    std::vector<double> r(static_cast<std::size_t>(order) + 1, 0.0);
    for (std::size_t k = 0; k < r.size(); ++k)
        for (int i = 0; i < weighting_points; ++i)
            r[k] +=
                weights[static_cast<std::size_t>(i)] *
                std::cos(static_cast<double>(k) * std::numbers::pi * (i + 0.5) / weighting_points);
    return prediction_error_filter(r, order);
}

std::vector<std::uint8_t> shaped_levels(std::span<const float> targets,
                                        std::span<const double> filter) {
    std::array<float, 128> outputs;
    for (int level = 0; level < 128; ++level)
        outputs[static_cast<std::size_t>(level)] = static_cast<float>(mixer_output(level));
    const std::size_t order = filter.size();
    std::vector<double> errors(order, 0.0);  // the latest first, as a ring
    std::size_t latest = 0;
    std::vector<std::uint8_t> levels;
    levels.reserve(targets.size());
    for (const float target : targets) {
        double wanted = target;
        for (std::size_t k = 0; k < order; ++k) wanted += filter[k] * errors[(latest + k) % order];
        // The nearest output: the first at or above, or the one below it.
        const auto above = std::lower_bound(outputs.begin(), outputs.end(), wanted);
        auto chosen = above == outputs.end() ? above - 1 : above;
        if (chosen != outputs.begin() && wanted - *(chosen - 1) < *chosen - wanted) --chosen;
        levels.push_back(static_cast<std::uint8_t>(chosen - outputs.begin()));
        latest = (latest + order - 1) % order;
        errors[latest] = std::clamp(*chosen - wanted, -largest_error, largest_error);
    }
    return levels;
}

}  // namespace tonerom
