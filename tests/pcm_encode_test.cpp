// The PCM encoder (src/pcm_encode): the noise shaper against the plain 7-bit encoder it must
// beat, the shaping filter's response, the rails, the gain, and the lead-in and lead-out that
// start and end on the player's rest level.
#include "pcm_encode/pcm_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "encode/encode.h"
#include "nes/pcm.h"

namespace tonerom {
namespace {

// A voice-like test signal at `rate`: a 150 Hz pulse train's harmonics under a moving formant,
// with pauses, peaking near full scale.
std::vector<float> voiced(double rate, double seconds) {
    std::vector<float> out;
    for (long i = 0; i < std::lround(rate * seconds); ++i) {
        const double t = i / rate;
        double v = 0;
        for (int h = 1; h <= 30; ++h) {
            const double f = 150.0 * h,
                         formant = 700 + 500 * std::sin(2 * std::numbers::pi * 2 * t);
            v += std::exp(-std::pow((f - formant) / 400, 2)) *
                 std::sin(2 * std::numbers::pi * f * t) / h;
        }
        const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 1.5 * t));
        out.push_back(static_cast<float>(0.9 * v * envelope));
    }
    return out;
}

double heard_db(std::span<const float> samples, const pcm_encoded& e, double rate, const band& b) {
    return band_snr_db(samples, heard_samples(recording_levels(e)), rate, b);
}

TEST(PcmEncode, TheShaperBeatsPlainLevelsByFarInTheBandAndStartsAndEndsAtRest) {
    for (const auto& [rate, b] :
         {std::pair{24000.0, speech_band}, {32000.0, wide_band}, {8000.0, speech_band}}) {
        const std::vector<float> samples = voiced(rate, 1.0);
        const pcm_settings settings{rate, {}, b, 0};
        const pcm_encoded shaped = encode_pcm(samples, settings);
        const pcm_encoded plain = plain_pcm(samples, settings);
        const double shaped_db = heard_db(samples, shaped, rate, b);
        EXPECT_GT(shaped_db, heard_db(samples, plain, rate, b) + 4) << rate;
        EXPECT_EQ(shaped.lead_samples, pcm_lead_samples(rate));
        ASSERT_EQ(std::ssize(shaped.levels), std::ssize(samples) + 2 * shaped.lead_samples);
        EXPECT_EQ(shaped.levels.front(), pcm_rest_level);
        EXPECT_EQ(shaped.levels.back(), pcm_rest_level);
        // The lead-in moves the output a little at a time: the largest step is the noise's, not
        // a jump to where the recording sits.
        int largest = 0;
        for (std::int64_t i = 1; i < shaped.lead_samples; ++i)
            largest = std::max(largest, std::abs(shaped.levels[i] - shaped.levels[i - 1]));
        EXPECT_LE(largest, 12) << rate;
        for (const std::uint8_t level : shaped.levels) ASSERT_LE(level, dmc_top_level);
    }
}

TEST(PcmEncode, TheFilterTakesTheNoiseOutOfTheBand) {
    // The noise across the band (the mean of its level in dB) against what plain rounding leaves
    // there, 0 dB, and at the top of the spectrum, where it goes instead. The narrower the room
    // outside the band, the less there is to gain.
    const struct {
        double rate;
        band b;
        double in_band_below_db;
    } cases[] = {{24000, speech_band, -10}, {24000, wide_band, -3}, {8000, speech_band, -1}};
    for (const auto& c : cases) {
        const std::vector<double> filter = shaping_filter(c.b, c.rate, 12);
        // 10 log10 |1 + a1 z^-1 + ...|^2 at `hz`.
        const auto response_db = [&](double hz) {
            std::complex<double> sum = 1;
            for (std::size_t k = 0; k < filter.size(); ++k)
                sum += filter[k] * std::polar(1.0, -2 * std::numbers::pi * hz / c.rate * (k + 1));
            return 10 * std::log10(std::norm(sum));
        };
        const double top = std::min(c.b.high_hz, 0.45 * c.rate);
        double in_band = 0;
        for (int i = 0; i < 100; ++i)
            in_band += response_db(c.b.low_hz + (top - c.b.low_hz) * i / 99) / 100;
        EXPECT_LT(in_band, c.in_band_below_db) << c.rate << " " << c.b.high_hz;
        EXPECT_GT(response_db(0.49 * c.rate), 10) << c.rate << " " << c.b.high_hz;
    }
}

TEST(PcmEncode, AtTheRailsTheErrorIsHeldAndTheLevelsComeBack) {
    const std::vector<double> filter = shaping_filter(speech_band, 24000, 12);
    std::vector<float> targets(2000, static_cast<float>(mixer_output(50)));
    // Far past the top for a while, then back at rest: the levels reach 127 and leave it as
    // soon as the target does.
    for (std::size_t i = 500; i < 1000; ++i) targets[i] = 2.0f;
    const std::vector<std::uint8_t> levels = shaped_levels(targets, filter);
    for (std::size_t i = 520; i < 1000; ++i) ASSERT_EQ(levels[i], dmc_top_level) << i;
    double mean = 0;
    for (std::size_t i = 1100; i < 2000; ++i) mean += levels[i];
    EXPECT_NEAR(mean / 900, 50, 1);
}

TEST(PcmEncode, AGainGivenIsUsedAndTheChosenOneIsAmongTheTrials) {
    const double rate = 24000;
    const std::vector<float> samples = voiced(rate, 0.5);
    const pcm_encoded given = encode_pcm(samples, {rate, -6.0, speech_band, 0});
    EXPECT_EQ(given.gain_db, -6.0);
    const pcm_encoded chosen = encode_pcm(samples, {rate, {}, speech_band, 0});
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    const double share = std::pow(10.0, chosen.gain_db / 20) * peak;
    EXPECT_GE(share, 0.5 - 1e-6);
    EXPECT_LE(share, 1.4 + 1e-6);
    EXPECT_GE(heard_db(samples, chosen, rate, speech_band),
              heard_db(samples, given, rate, speech_band));
    // Far too loud clips, and says so.
    EXPECT_GT(encode_pcm(samples, {rate, 20.0, speech_band, 0}).clipped_share, 0.05);
    EXPECT_LT(chosen.clipped_share, 0.01);
}

TEST(PcmEncode, SilenceAndNothingEncodeToTheLeadsAlone) {
    const pcm_encoded nothing = encode_pcm({}, {24000, {}, speech_band, 0});
    EXPECT_EQ(std::ssize(nothing.levels), 2 * pcm_lead_samples(24000));
    EXPECT_TRUE(recording_levels(nothing).empty());
    const std::vector<float> quiet(2400, 0.0f);
    const pcm_encoded silence = encode_pcm(quiet, {24000, {}, speech_band, 0});
    EXPECT_EQ(std::ssize(recording_levels(silence)), 2400);
}

}  // namespace
}  // namespace tonerom
