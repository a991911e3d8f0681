// The search's weighting, chosen per recording on the same excerpts as the gain.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "encode/encode.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {
namespace {

constexpr double pi = 3.14159265358979;

// One second at the DMC rate of broadband noise: its own energy above 5 kHz hides the noise the
// 5 kHz weighting moves there.
std::vector<float> hiss() {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0, 0.3f);
    std::vector<float> samples(33144);
    for (float& v : samples) v = noise(random);
    return samples;
}

// One second of a 3 kHz tone struck 130 times a second and dying within each strike: its energy
// sits at 3 kHz, and pushing the search's noise to 5-10 kHz puts it right beside that.
std::vector<float> strikes() {
    std::vector<float> samples(33144);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double t = static_cast<double>(k) / dmc_top_rate_hz;
        const double phase = std::fmod(130 * t, 1.0);
        samples[k] = static_cast<float>(0.6 * std::exp(-8 * phase) * std::sin(2 * pi * 3000 * t));
    }
    return samples;
}

struct figures {
    double speech_db, wide_db;
};

figures played_figures(std::span<const float> samples, const encoded_stream& s) {
    const std::vector<float> levels = level_samples(played_levels(s.bytes, s.q));
    return {measure_fidelity(samples, levels, dmc_top_rate_hz, speech_band, 66).band_snr_db,
            measure_fidelity(samples, levels, dmc_top_rate_hz, wide_band, 66).band_snr_db};
}

// Each recording gets the weighting that plays it better over both bands together, and its
// stream is the one searched with that weighting at the gain chosen beside it. The strikes play
// better in both bands with the wider weighting; the hiss gains far more in the speech band with
// the 5 kHz one than it loses in the wide band.
TEST(EncodeChoice, EachRecordingGetsTheWeightingThatPlaysItBetter) {
    const search_knobs knobs;
    struct recording {
        const char* name;
        std::vector<float> samples;
        double weighting_hz;
    };
    const recording recordings[] = {{"hiss", hiss(), knobs.weighting_hz},
                                    {"strikes", strikes(), knobs.wide_weighting_hz}};
    for (const recording& r : recordings) {
        const encoded_stream out =
            encode_recording(r.samples, {encoder_kind::search, {}, 0}, nullptr);
        EXPECT_EQ(out.weighting_hz, r.weighting_hz) << r.name;
        const auto alone = [&](double hz) {
            search_knobs only = knobs;
            only.weighting_hz = hz;
            only.wide_weighting_hz = 0;
            return encode_recording(r.samples, {encoder_kind::search, out.gain_db, 0}, nullptr,
                                    only);
        };
        EXPECT_EQ(alone(out.weighting_hz).bytes, out.bytes) << r.name;
        const figures chosen = played_figures(r.samples, out);
        const double other_hz =
            out.weighting_hz == knobs.weighting_hz ? knobs.wide_weighting_hz : knobs.weighting_hz;
        const figures other = played_figures(r.samples, alone(other_hz));
        EXPECT_GT(chosen.speech_db - other.speech_db, other.wide_db - chosen.wide_db) << r.name;
    }
}

// A given gain fixes the gain only: the weighting is still chosen on the excerpts.
TEST(EncodeChoice, AGivenGainStillLeavesTheWeightingToChoose) {
    const encoded_stream out =
        encode_recording(strikes(), {encoder_kind::search, -6.0, 0}, nullptr);
    EXPECT_EQ(out.gain_db, -6.0);
    EXPECT_EQ(out.weighting_hz, search_knobs{}.wide_weighting_hz);
}

}  // namespace
}  // namespace tonerom
