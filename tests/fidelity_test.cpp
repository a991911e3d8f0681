#include "fidelity/fidelity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "encode/encode.h"

namespace tonerom {
namespace {

constexpr double rate = dmc_top_rate_hz;

std::vector<float> tone(std::size_t length, double hz, double amplitude) {
    std::vector<float> out(length);
    for (std::size_t k = 0; k < length; ++k)
        out[k] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / rate));
    return out;
}

std::vector<float> white_noise(std::size_t length, double deviation, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, deviation);
    std::vector<float> out(length);
    for (float& v : out) v = static_cast<float>(noise(random));
    return out;
}

std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(a);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] += b[k];
    return out;
}

// Two seconds of sound at the DMC rate.
constexpr std::size_t two_seconds = 66288;

TEST(Fidelity, CopiesScoreAsCopies) {
    const std::vector<float> source = white_noise(two_seconds, 0.3, 1);
    std::vector<float> half(source), late(source.size(), 0.0f), later(source.size(), 0.0f);
    for (float& v : half) v *= 0.5f;
    std::copy(source.begin(), source.end() - 40, late.begin() + 40);
    std::copy(source.begin(), source.end() - 200, later.begin() + 200);
    const fidelity_figures copy = measure_fidelity(source, source, rate, wide_band, 66);
    const fidelity_figures quieter = measure_fidelity(source, half, rate, wide_band, 66);
    const fidelity_figures behind = measure_fidelity(source, late, rate, wide_band, 66);
    const fidelity_figures too_far = measure_fidelity(source, later, rate, wide_band, 66);
    EXPECT_GT(copy.band_snr_db, 60);
    EXPECT_EQ(copy.lag, 0);
    EXPECT_GT(quieter.band_snr_db, 60);
    EXPECT_NEAR(quieter.fitted_gain, 2.0, 1e-4);
    // 40 samples late is within the lag allowed and found; the edge it loses is 0.06% of the clip.
    EXPECT_GT(behind.band_snr_db, 30);
    EXPECT_EQ(behind.lag, 40);
    // 200 samples is past it: noise does not resemble itself shifted.
    EXPECT_LT(too_far.band_snr_db, 0.1);
}

// The share of white noise's power a band keeps: a 4th-order Butterworth made by the bilinear
// transform has |H|^2 = 1 / (1 + (tan(w/2) / tan(wc/2))^8); forward and back squares it again.
double in_band_share(const band& b) {
    constexpr int steps = 100000;
    double total = 0;
    for (int i = 0; i < steps; ++i) {
        const double half_w = std::numbers::pi / 2 * (i + 0.5) / steps;
        const double low_pass =
            1 / (1 + std::pow(std::tan(half_w) / std::tan(std::numbers::pi * b.high_hz / rate), 8));
        const double high_pass =
            1 / (1 + std::pow(std::tan(std::numbers::pi * b.low_hz / rate) / std::tan(half_w), 8));
        total += low_pass * low_pass * high_pass * high_pass;
    }
    return total / steps;
}

// A tone with white noise added. The best gain takes a little of the noise for signal: the
// error left is Es En / (Es + En), so the figure is 10 log10(1 + Es / En).
TEST(Fidelity, NoiseOfKnownPowerGivesItsSnr) {
    struct noise_case {
        band b;
        double deviation;
    };
    const noise_case cases[] = {{speech_band, 0.05}, {wide_band, 0.05}, {speech_band, 0.2}};
    for (const noise_case& c : cases) {
        const std::vector<float> clean = tone(two_seconds, 1000, 0.5);
        const std::vector<float> noisy = sum(clean, white_noise(two_seconds, c.deviation, 7));
        const double noise = c.deviation * c.deviation * in_band_share(c.b);
        const double expected = 10 * std::log10(1 + 0.125 / noise);
        const fidelity_figures f = measure_fidelity(clean, noisy, rate, c.b, 66);
        EXPECT_NEAR(f.band_snr_db, expected, 0.2) << band_name(c.b) << " " << c.deviation;
        // Steady noise scores the same in every 20 ms frame.
        EXPECT_NEAR(f.segmental_snr_db, expected, 0.4) << band_name(c.b) << " " << c.deviation;
        // The band SNR alone, as the encoder ranks its trials, is the full measure's at lag 0.
        EXPECT_EQ(band_snr_db(clean, noisy, rate, c.b),
                  measure_fidelity(clean, noisy, rate, c.b, 0).band_snr_db);
    }
}

// A tone as loud as the source changes the figure only inside the band, where the best gain
// halves the playback and leaves an error of half the source's energy: 3 dB.
TEST(Fidelity, TheBandLimitsTheMeasure) {
    struct hum_case {
        double hz;
        band b;
        bool counted;
    };
    const hum_case cases[] = {
        {8000, speech_band, false}, {8000, wide_band, true},   {70, speech_band, false},
        {70, wide_band, true},      {13000, wide_band, false}, {3000, speech_band, true},
    };
    const std::vector<float> source = tone(two_seconds, 1000, 0.5);
    for (const hum_case& c : cases) {
        const std::vector<float> played = sum(source, tone(two_seconds, c.hz, 0.5));
        const double snr = measure_fidelity(source, played, rate, c.b, 66).band_snr_db;
        if (c.counted)
            EXPECT_NEAR(snr, 3.0, 0.4) << c.hz << " in " << band_name(c.b);
        else
            EXPECT_GT(snr, 25) << c.hz << " in " << band_name(c.b);
    }
}

TEST(Fidelity, BandNames) {
    EXPECT_STREQ(band_name(speech_band), "speech 100 Hz-5 kHz");
    EXPECT_STREQ(band_name(wide_band), "wide 50 Hz-10 kHz");
    EXPECT_EQ(band_name(other_band(speech_band)), band_name(wide_band));
    EXPECT_EQ(band_name(other_band(wide_band)), band_name(speech_band));
}

}  // namespace
}  // namespace tonerom

namespace tonerom {
namespace {

// Minutes of sound are measured block by block; the figure must be the one the whole signal,
// band-limited in one piece, gives. Here a playback 12 samples late, half as loud, over more
// than three blocks of the measure, with noise far louder in its middle third, so that a block
// lost or counted twice would move the figure.
TEST(Fidelity, ALongRecordingScoresAsItsWholeSignalDoes) {
    const std::size_t length = 900'000;
    const std::vector<float> source = sum(tone(length, 330, 0.4), white_noise(length, 0.1, 4));
    std::vector<float> played(length, 0.0f);
    const std::vector<float> noise = white_noise(length, 0.05, 5);
    for (std::size_t k = 12; k < length; ++k)
        played[k] = 0.5f * source[k - 12] + (k / 300'000 == 1 ? 8.0f : 1.0f) * noise[k];
    const std::vector<float> s = band_limited(source, rate, speech_band);
    const std::vector<float> p = band_limited(played, rate, speech_band);
    double cross = 0, energy = 0, source_energy = 0;
    for (std::size_t k = 0; k + 12 < length; ++k) {
        cross += double{s[k]} * p[k + 12];
        energy += double{p[k + 12]} * p[k + 12];
    }
    for (const float v : s) source_energy += double{v} * v;
    const double whole = 10 * std::log10(source_energy / (source_energy - cross * cross / energy));
    const fidelity_figures blocks = measure_fidelity(source, played, rate, speech_band, 66);
    EXPECT_EQ(blocks.lag, 12);
    EXPECT_NEAR(blocks.band_snr_db, whole, 0.01);
}

// At the slowest DMC rate (4181.7 Hz) the band's top edge lies past what the rate holds: it is
// taken at 0.45 of the rate, and a copy still scores as one.
TEST(Fidelity, ABandPastTheRateIsHeldWithinIt) {
    const double slow = 1789773.0 / 428;
    const std::vector<float> source = white_noise(20000, 0.3, 6);
    const fidelity_figures copy = measure_fidelity(source, source, slow, speech_band, 8);
    EXPECT_GT(copy.band_snr_db, 60);
    EXPECT_EQ(copy.lag, 0);
}

}  // namespace
}  // namespace tonerom
