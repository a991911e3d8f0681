// The encoder for a sample played from one DMC start: any start level, back to it at the end,
// and encoded for the mixer's curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "encode/encode.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {
namespace {

using bytes = std::vector<std::uint8_t>;

// A sample with a quiet lead-in: 30 ms of faint noise, then a 440 Hz tone with its overtone that
// dies away over half a second.
std::vector<float> struck_tone(std::size_t periods) {
    std::mt19937 random(7);
    std::normal_distribution<float> faint(0, 0.003f);
    std::vector<float> samples(periods);
    const auto lead = static_cast<std::size_t>(0.03 * dmc_top_rate_hz);
    for (std::size_t k = 0; k < periods; ++k) {
        const double t = static_cast<double>(k) / dmc_top_rate_hz - 0.03;
        samples[k] = faint(random);
        if (k >= lead)
            samples[k] +=
                static_cast<float>(std::exp(-6 * t) * (0.6 * std::sin(2 * 3.14159265 * 440 * t) +
                                                       0.2 * std::sin(2 * 3.14159265 * 1320 * t)));
    }
    return samples;
}

encode_settings one_start(encoder_kind kind, int level, bool mixer = true) {
    encode_settings s{kind, {}, 0};
    s.layout = stream_layout::one_start;
    s.start_level = level;
    s.through_mixer = mixer;
    return s;
}

double heard_db(std::span<const float> samples, const encoded_stream& out, int level) {
    return played_fidelity(samples, heard_samples(one_start_levels(out.bytes, level)),
                           dmc_top_rate_hz, wide_band)
        .band_snr_db;
}

TEST(OneStart, LengthIsTheShortestSixteenUnitsPlusOne) {
    struct length_case {
        std::int64_t periods;
        std::optional<std::uint16_t> units;
    };
    const length_case cases[] = {{0, 0},          {1, 0},          {8, 0},
                                 {9, 1},          {8 * 17, 1},     {8 * 17 + 1, 2},
                                 {8 * 4080, 255}, {8 * 4081, 255}, {8 * 4081 + 1, std::nullopt}};
    for (const length_case& c : cases) EXPECT_EQ(one_start_units(c.periods), c.units) << c.periods;
}

// From every kind of start level (the bottom, odd, mid-scale, high, the top), a loud recording
// that stops abruptly still ends on its start level, every byte played once in a stream of the
// shortest length; the tail after the recording heads back between where the recording left
// the level and the start level, rather than wandering off.
TEST(OneStart, EndsOnTheStartLevelFromAnyLevel) {
    std::vector<float> samples(8 * 700 + 3);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.8f * std::sin(0.05f * static_cast<float>(k));
    for (const encoder_kind kind : {encoder_kind::search, encoder_kind::track})
        for (const int level : {0, 1, 64, 100, 127})
            for (const bool mixer : {true, false}) {
                const encoded_stream out =
                    encode_recording(samples, one_start(kind, level, mixer), nullptr);
                ASSERT_EQ(out.bytes.size(), 16u * 44 + 1);
                const bytes levels = one_start_levels(out.bytes, level);
                const std::string what = std::to_string(static_cast<int>(kind)) + " from " +
                                         std::to_string(level) + (mixer ? " heard" : "");
                EXPECT_EQ(levels.back(), level) << what;
                // The levels of the recording's last cycle (126 periods), and the start level.
                const auto last = levels.begin() + static_cast<std::ptrdiff_t>(samples.size());
                const int low = std::min<int>(level, *std::min_element(last - 126, last));
                const int high = std::max<int>(level, *std::max_element(last - 126, last));
                for (auto p = last; p != levels.end(); ++p)
                    EXPECT_TRUE(*p >= low - 2 && *p <= high + 2)
                        << what << " at " << p - levels.begin() << ": " << int{*p};
            }
}

// A float file may hold any finite value: samples 10^30 times full scale, at a gain given on the
// command line rather than fitted to them, are clipped sound, and the sample still ends on its
// start level (they once made the search's errors overflow, and it ended at the bottom).
TEST(OneStart, SamplesFarPastFullScaleAtAGivenGainStillEndOnTheStartLevel) {
    std::vector<float> samples(8 * 60);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.7f * std::sin(0.25f * static_cast<float>(k));
    samples[100] = -4e31f;
    samples[300] = 3e30f;
    for (const int level : {0, 63, 127})
        for (const bool mixer : {true, false}) {
            encode_settings settings = one_start(encoder_kind::search, level, mixer);
            settings.gain_db = -6.0;
            const encoded_stream out = encode_recording(samples, settings, nullptr);
            EXPECT_EQ(one_start_levels(out.bytes, level).back(), level)
                << level << (mixer ? " heard" : "");
        }
}

// Encoded for the curve, a clean loud tone plays far closer to its recording as heard: the
// curve bends it by more than the encoder's own noise. Without, the levels are closer instead.
TEST(OneStart, TheMixersCurveIsEncodedFor) {
    std::vector<float> samples(30000);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.9f * static_cast<float>(std::sin(2 * 3.14159265 * 150 *
                                                        static_cast<double>(k) / dmc_top_rate_hz));
    for (const int level : {0, 64}) {
        encode_settings heard = one_start(encoder_kind::search, level, true);
        heard.gain_db = -3.0;
        encode_settings plain = heard;
        plain.through_mixer = false;
        const encoded_stream for_curve = encode_recording(samples, heard, nullptr);
        const encoded_stream for_levels = encode_recording(samples, plain, nullptr);
        EXPECT_GT(heard_db(samples, for_curve, level), heard_db(samples, for_levels, level) + 4)
            << level;
        const auto level_db = [&](const encoded_stream& out) {
            return played_fidelity(samples, one_start_levels(out.bytes, level), dmc_top_rate_hz,
                                   wide_band)
                .band_snr_db;
        };
        EXPECT_GT(level_db(for_levels), level_db(for_curve) + 4) << level;
    }
}

// A start far from mid-scale costs little on a sample with a quiet lead-in: the climb to where
// the sample fits happens while it is quiet (and a start at a clamp plays the silence without
// the DMC's idle noise, so it may score better).
TEST(OneStart, FarStartLevelsLoseLittleOnAQuietLeadIn) {
    const std::vector<float> samples = struck_tone(30000);
    const double mid = heard_db(
        samples, encode_recording(samples, one_start(encoder_kind::search, 64), nullptr), 64);
    EXPECT_GT(mid, 10);
    for (const int level : {0, 100, 127}) {
        const encoded_stream out =
            encode_recording(samples, one_start(encoder_kind::search, level), nullptr);
        EXPECT_GT(heard_db(samples, out, level), mid - 1.5) << level;
    }
}

// A sample's gain is chosen on whole encodes of it: the stream it keeps plays, as heard from
// its start, at least as well as the stream for any of the gains on the 3 dB grid, given
// outright. A loud falling sine (a kick, which the DMC can only just follow, best between
// steps) and the struck tone.
TEST(OneStart, TheChosenGainPlaysAtLeastAsWellAsEveryStepGivenOutright) {
    std::vector<float> kick(10000);
    for (std::size_t k = 0; k < kick.size(); ++k) {
        const double t = static_cast<double>(k) / dmc_top_rate_hz;
        kick[k] = static_cast<float>(0.95 * std::exp(-8 * t) *
                                     std::sin(2 * 3.14159265 * (130 * t - 120 * t * t)));
    }
    for (const std::vector<float>& samples : {kick, struck_tone(20000)}) {
        const encoded_stream chosen =
            encode_recording(samples, one_start(encoder_kind::search, 64), nullptr);
        // As the trials judge them: the whole stream, the sample followed by silence.
        const auto judged = [&](const encoded_stream& out) {
            const bytes levels = one_start_levels(out.bytes, 64);
            std::vector<float> source(samples.begin(), samples.end());
            source.resize(levels.size(), 0.0f);
            return measure_fidelity(source, heard_samples(levels), dmc_top_rate_hz, wide_band, 0)
                .band_snr_db;
        };
        float peak = 0;
        for (const float v : samples) peak = std::max(peak, std::abs(v));
        const double to_full_scale = -20 * std::log10(peak);
        const double best = judged(chosen);
        EXPECT_GE(chosen.gain_db, to_full_scale - 18 - 1e-9);
        EXPECT_LE(chosen.gain_db, to_full_scale + 3 + 1e-9);
        for (double step = -18; step <= 3; step += 3) {
            encode_settings given = one_start(encoder_kind::search, 64);
            given.gain_db = step + to_full_scale;
            EXPECT_GE(best, judged(encode_recording(samples, given, nullptr)) - 1e-9) << step;
        }
    }
}

}  // namespace
}  // namespace tonerom
