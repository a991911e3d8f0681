// How close a played DMC level sequence comes to its source: band SNR and segmental SNR, in dB,
// of the two taken at the same rate (samples per second), band-limited alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tonerom {

// A pass band in Hz, for a 4th-order Butterworth high-pass at `low_hz` and low-pass at `high_hz`.
struct band {
    double low_hz = 0;
    double high_hz = 0;
};

constexpr band speech_band{100, 5000};
// Music and every other sound.
constexpr band wide_band{50, 10000};

// "speech 100 Hz-5 kHz" or "wide 50 Hz-10 kHz" for the two bands above, "band" otherwise.
const char* band_name(const band& b);

constexpr bool same_band(const band& a, const band& b) {
    return a.low_hz == b.low_hz && a.high_hz == b.high_hz;
}

// The tool reports a recording's fidelity in both bands, first in the one it is heard in:
// speech in the speech band, where the search moves its noise out of on purpose, and every
// other sound in the wide band, where that noise would be heard as hiss.
constexpr band other_band(const band& b) {
    return same_band(b, speech_band) ? wide_band : speech_band;
}

struct fidelity_figures {
    double band_snr_db = 0;       // source energy over error energy, whole clip
    double segmental_snr_db = 0;  // mean of 20 ms frames, each within -10 to 35 dB
    int lag = 0;                  // samples the playback runs behind the source (negative: ahead)
    double fitted_gain = 0;       // least-squares gain of the playback onto the source
};

// Compares `played` with `source` over the source's length (a shorter playback counts as
// silence past its end), both at `rate_hz`: each band-limited in `b` with zero phase and its DC
// removed, the playback fitted with its best least-squares gain at its best lag within
// `largest_lag` samples either way.
// A band edge past 0.45 of the rate is taken there. The measure needs a few MiB beside its
// inputs, whatever their length.
fidelity_figures measure_fidelity(std::span<const float> source, std::span<const float> played,
                                  double rate_hz, const band& b, int largest_lag);
// The same for a playback given as DMC output levels (0 to 127), one a sample.
fidelity_figures measure_fidelity(std::span<const float> source,
                                  std::span<const std::uint8_t> levels, double rate_hz,
                                  const band& b, int largest_lag);

// The same for DMC output levels each heard as `outputs[level]`, at lags within `largest_lag`
// of `lag`: a playback whose timing is known from its levels' measure is measured in a few
// lags, and in no more memory than the levels'.
fidelity_figures measure_fidelity(std::span<const float> source,
                                  std::span<const std::uint8_t> levels,
                                  std::span<const float, 128> outputs, double rate_hz,
                                  const band& b, int lag, int largest_lag);

// The band SNR `measure_fidelity` finds at lag 0, without its segmental SNR's second pass: for
// ranking playbacks of one source against each other.
double band_snr_db(std::span<const float> source, std::span<const float> played, double rate_hz,
                   const band& b);
double band_snr_db(std::span<const float> source, std::span<const std::uint8_t> levels,
                   double rate_hz, const band& b);

// DMC output levels (0 to 127) as samples for `measure_fidelity`.
std::vector<float> level_samples(std::span<const std::uint8_t> levels);

// One second-order section, direct form II transposed, a0 folded in.
struct biquad {
    double b0, b1, b2, a1, a2;
    // Sample `v` through the section, whose state is (z1, z2): the output.
    double step(double v, double& z1, double& z2) const {
        const double y = b0 * v + z1;
        z1 = b1 * v - a1 * y + z2;
        z2 = b2 * v - a2 * y;
        return y;
    }
};

// The two sections of a 4th-order Butterworth low-pass (or high-pass) at `hz`, for `rate_hz`.
std::array<biquad, 2> butterworth(double hz, double rate_hz, bool high_pass);

// A signal band-limited in `b` with zero phase (forward then backward), DC removed first.
std::vector<float> band_limited(std::span<const float> signal, double rate_hz, const band& b);

}  // namespace tonerom
