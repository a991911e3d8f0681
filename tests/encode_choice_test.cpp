// The search's weighting, following the material stretch by stretch, and the band a recording
// is heard in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>

#include "encode/encode.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

// A sound sox (or espeak-ng) makes, at the DMC rate, mono floats.
std::vector<float> made(const std::filesystem::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command +
                             " && sox made.wav -t f32 -c 1 made.f32 rate -v 33143.9";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::ifstream in(dir / "made.f32", std::ios::binary);
    std::vector<float> samples(std::filesystem::file_size(dir / "made.f32") / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

double wide_figure(std::span<const float> samples, const encoded_stream& s) {
    return played_fidelity(samples, s, dmc_top_rate_hz, wide_band).band_snr_db;
}

// Each under 2 s, one stretch. Speech pauses and turns between voiced sounds and fricatives, or,
// in a word without a fricative, moves its formants over a voice's unsteady pitch: the noise
// goes above 5 kHz, out of the band it is heard in. A steady tone with nothing above
// 5 kHz would leave that noise bare, and so would a 10 kHz low-pass just above 10 kHz; a burst
// of noise above 5 kHz is all in the band the search would move its noise to. A plucked note
// pauses before it and voices its decay, but the noisy attack, its loudest frame, is no
// fricative. Each takes the weighting whose playback compares better: the tone nearly plain, at
// 16 kHz; the note and the burst, whose quiet parts idle at half the rate, 10 kHz (12.9 and
// 2.7 dB against 12.5 and 1.8 at 16 kHz). The trials, at a quarter of the paths, may take
// either of a near tie: the tone plays 17.7 dB at 16 kHz, 17.8 at 10 kHz.
TEST(EncodeChoice, TheWeightingFollowsTheSound) {
    const test::scratch_dir dir;
    const search_knobs knobs;
    const struct {
        const char* name;
        std::string command;
        band judged_band;
        double weighting_hz;
    } cases[] = {
        {"speech", "espeak-ng -v en -w made.wav 'She sells six fish.'", speech_band, 5000},
        {"a word with no fricative", "espeak-ng -v en -w made.wav 'ready'", speech_band, 5000},
        {"tone below 5 kHz", "sox -n -r 44100 -b 16 made.wav synth 1.5 sine 1000 vol 0.5",
         wide_band, 16000},
        {"plucked note after a quiet lead-in",
         "sox -R -n -r 44100 -b 16 made.wav synth 0.6 pl A3 fade 0 0.6 0.4 pad 0.08 0 norm -1",
         wide_band, 10000},
        {"noise burst above 5 kHz",
         "sox -n -r 44100 -b 16 made.wav synth 0.5 whitenoise sinc 6000-14000 vol 0.4 pad 0.5 "
         "0.5",
         wide_band, 10000},
    };
    for (const auto& c : cases) {
        const std::vector<float> samples = made(dir.path(), c.command);
        ASSERT_LT(samples.size(), 65536u) << c.name;
        const encoded_stream out =
            encode_recording(samples, {encoder_kind::search, {}, 0}, nullptr);
        EXPECT_TRUE(same_band(out.judged_band, c.judged_band)) << c.name;
        ASSERT_EQ(out.weightings_hz.size(), 1u) << c.name;
        EXPECT_EQ(out.weightings_hz[0], c.weighting_hz) << c.name;
        // The stream is the search at that weighting, and a wide sound plays no better at the
        // weighting it did not keep.
        const auto alone = [&](double hz) {
            search_knobs only = knobs;
            only.follow_material = false;
            only.weighting_hz = hz;
            return encode_recording(samples, {encoder_kind::search, out.gain_db, 0}, nullptr, only);
        };
        EXPECT_EQ(alone(c.weighting_hz).bytes, out.bytes) << c.name;
        if (same_band(c.judged_band, wide_band)) {
            for (const double hz : knobs.wide_weightings_hz)
                EXPECT_GE(wide_figure(samples, out) + 0.1, wide_figure(samples, alone(hz)))
                    << c.name << " " << hz;
        }
    }
}

// Material the judgement once got wrong: words recorded for a telephone (8 kHz, nothing above
// 3.4 kHz, so no fricative, and cut with no pause about them) are a voice by the glide of their
// pitch; a struck bell whose partials above 5 kHz outlast its body looks like voiced frames and
// fricatives between pauses, but its pitch holds; a sentence whose first stretch has no pause
// of 30 dB is speech from its first stretch on.
TEST(EncodeChoice, WordsWithNoPauseAreSpeechAndARingingBellIsNot) {
    const test::scratch_dir dir;
    const std::string telephone =
        " && sox word.wav -r 8000 -b 16 made.wav sinc 300-3400 silence 1 0.005 0.5% reverse "
        "silence 1 0.005 0.5% reverse";
    const struct {
        const char* name;
        std::string command;
        band judged_band;
    } cases[] = {
        {"telephone hello", "espeak-ng -v en-us -s 80 -w word.wav hello" + telephone, speech_band},
        {"telephone goodbye", "espeak-ng -v en+f3 -s 160 -w word.wav goodbye" + telephone,
         speech_band},
        {"struck bell",
         "sox -n -r 48000 -b 24 low.wav synth 2 sine 830 sine 2210 remix - fade l 0.002 2 1.99 && "
         "sox -n -r 48000 -b 24 high.wav synth 2 sine 6150 sine 7740 remix - fade q 0.002 2 1.99 "
         "vol 0.02 && sox -m low.wav high.wav -b 24 made.wav norm -1",
         wide_band},
        {"sentence",
         "espeak-ng -v en-us+m7 -s 150 -w made.wav 'Press the button on the "
         "controller to hear this message again, then wait.'",
         speech_band},
    };
    for (const auto& c : cases) {
        const std::vector<float> samples = made(dir.path(), c.command);
        const encoded_stream out =
            encode_recording(samples, {encoder_kind::search, -9.0, 0}, nullptr);
        EXPECT_TRUE(same_band(out.judged_band, c.judged_band)) << c.name;
        for (const double hz : out.weightings_hz)
            EXPECT_EQ(hz == 5000, same_band(c.judged_band, speech_band)) << c.name;
    }
}

// A sound said outright overrules the judgement: every stretch weighed, the gain scored and the
// recording heard as said; the judgement is what auto says.
TEST(EncodeChoice, TheSoundSaidOverrulesTheJudgement) {
    const test::scratch_dir dir;
    const struct {
        const char* name;
        std::string command;
    } sounds[] = {
        {"voice", "espeak-ng -v en -w made.wav 'She sells six fish.'"},
        {"tone", "sox -n -r 44100 -b 16 made.wav synth 1.5 sine 1000 vol 0.5"},
    };
    for (const auto& s : sounds) {
        const std::vector<float> samples = made(dir.path(), s.command);
        const auto encoded = [&](sound_kind kind) {
            encode_settings settings{encoder_kind::search, {}, 0};
            settings.sound = kind;
            return encode_recording(samples, settings, nullptr);
        };
        const encoded_stream judged =
            encode_recording(samples, {encoder_kind::search, {}, 0}, nullptr);
        EXPECT_EQ(encoded(sound_kind::automatic).bytes, judged.bytes) << s.name;
        for (const sound_kind kind : {sound_kind::speech, sound_kind::music}) {
            const bool speech = kind == sound_kind::speech;
            const encoded_stream out = encoded(kind);
            EXPECT_TRUE(same_band(out.judged_band, speech ? speech_band : wide_band)) << s.name;
            ASSERT_FALSE(out.weightings_hz.empty()) << s.name;
            for (const double hz : out.weightings_hz) EXPECT_EQ(hz == 5000, speech) << s.name;
            if (same_band(judged.judged_band, out.judged_band))
                EXPECT_EQ(out.bytes, judged.bytes) << s.name;
            else
                EXPECT_NE(out.bytes, judged.bytes) << s.name;
        }
    }
}

// A frame's pitch is that of the tone it holds, found between samples of the decimated signal.
TEST(EncodeChoice, AFramesPitchIsItsTones) {
    for (const double hz : {90.0, 150.0, 220.0, 330.0}) {
        std::vector<float> tone(static_cast<std::size_t>(dmc_top_rate_hz / 2));
        for (std::size_t k = 0; k < tone.size(); ++k)
            tone[k] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz *
                                                        static_cast<double>(k) / dmc_top_rate_hz));
        job_pool one(1);
        const std::vector<frame_energy> frames = frame_energies(tone, dmc_top_rate_hz, one);
        ASSERT_GT(frames.size(), 5u);
        EXPECT_GT(frames[5].periodicity, 0.99) << hz;
        EXPECT_NEAR(frames[5].pitch_hz, hz, 0.005 * hz);
    }
}

// A recording that turns from speech to a song-like tone: each stretch weighed for its own
// sound, the recording heard by the larger share of its energy, a given gain kept.
TEST(EncodeChoice, StretchesOfOneRecordingEachGetTheirOwn) {
    const test::scratch_dir dir;
    const std::vector<float> samples =
        made(dir.path(),
             "espeak-ng -v en -w voice.wav 'She sells six fish. The sun is shining on the sea, "
             "so the fishes sing.' && sox -n -r 22050 -c 1 tone.wav synth 6 sine 440 sine 1320 "
             "remix - vol 0.05 && sox voice.wav tone.wav made.wav");
    const encoded_stream out = encode_recording(samples, {encoder_kind::search, -6.0, 0}, nullptr);
    EXPECT_EQ(out.gain_db, -6.0);
    ASSERT_GE(out.weightings_hz.size(), 5u);
    EXPECT_EQ(out.weightings_hz.front(), 5000);
    EXPECT_NE(out.weightings_hz.back(), 5000);
    EXPECT_TRUE(same_band(out.judged_band, speech_band));
}

// The figure reported is that of the level sequence the fixed plan fetches.
TEST(EncodeChoice, ThePlayedFigureIsThePlans) {
    const test::scratch_dir dir;
    const std::vector<float> samples =
        made(dir.path(), "sox -n -r 44100 -b 16 made.wav synth 5 pluck C3 pluck E3 remix -");
    const encoded_stream out = encode_recording(samples, {encoder_kind::search, {}, 0}, nullptr);
    std::vector<std::uint8_t> levels;
    int level = player_start_level;
    for (const std::int32_t index : played_sequence(out.q)) {
        const std::uint8_t byte =
            index < 0 ? neutral_byte : out.bytes[static_cast<std::size_t>(index)];
        for (int bit = 0; bit < 8; ++bit)
            levels.push_back(
                static_cast<std::uint8_t>(level = next_level(level, (byte >> bit) & 1)));
    }
    for (const band& b : {speech_band, wide_band})
        EXPECT_EQ(played_fidelity(samples, out, dmc_top_rate_hz, b).band_snr_db,
                  measure_fidelity(samples, levels, dmc_top_rate_hz, b, 66).band_snr_db);
}

// The figure as heard, measured at the levels' own lag, is that of the levels through the
// mixer's curve measured at every lag: on time, and played 20 periods late.
TEST(EncodeChoice, TheFigureAsHeardIsThatOfTheLevelsThroughTheCurve) {
    const test::scratch_dir dir;
    const std::vector<float> samples = made(
        dir.path(), "sox -n -r 44100 -b 16 made.wav synth 2 pluck C3 pluck G3 remix - norm -1");
    encode_settings settings{encoder_kind::search, {}, 0};
    settings.through_mixer = true;
    const encoded_stream out = encode_recording(samples, settings, nullptr);
    for (const std::size_t late : {0, 20}) {
        std::vector<std::uint8_t> levels(late, player_start_level);
        const std::vector<std::uint8_t> played = played_levels(out.bytes, out.q);
        levels.insert(levels.end(), played.begin(), played.end());
        for (const band& b : {speech_band, wide_band}) {
            const fidelity_figures as_levels = played_fidelity(samples, levels, dmc_top_rate_hz, b);
            const fidelity_figures whole =
                played_fidelity(samples, heard_samples(levels), dmc_top_rate_hz, b);
            const fidelity_figures heard =
                heard_fidelity(samples, levels, dmc_top_rate_hz, b, as_levels.lag);
            EXPECT_NEAR(as_levels.lag, static_cast<int>(late), 2) << late;
            EXPECT_EQ(heard.lag, whole.lag) << late;
            EXPECT_NEAR(heard.band_snr_db, whole.band_snr_db, 1e-9) << late;
            EXPECT_NEAR(heard.segmental_snr_db, whole.segmental_snr_db, 1e-9) << late;
        }
    }
}

// The amplitude, in levels, of the played levels' component at `share` of the rate (a quarter
// or a half: a DFT bin whose weights are 1, 0 and -1).
double amplitude_at(std::span<const std::uint8_t> levels, double share) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < levels.size(); ++n) {
        const double phase = 2 * std::numbers::pi * share * static_cast<double>(n);
        re += levels[n] * std::cos(phase);
        im -= levels[n] * std::sin(phase);
    }
    const double scale = share == 0.5 ? 1.0 : 2.0;
    return scale * std::hypot(re, im) / static_cast<double>(levels.size());
}

// A silence plays as the DMC's quietest idle: 1010... (a step either way at half the rate,
// above what is heard) or, at a rail, the level held; never 1100..., a triangle at a quarter of
// the rate, which the speech weighting's low-pass lets through lightly but the ear hears.
TEST(EncodeChoice, ASilencePlaysTheQuietestIdle) {
    const test::scratch_dir dir;
    const std::vector<float> samples =
        made(dir.path(),
             "espeak-ng -v en -w a.wav 'She sells six fish on the shore.' && espeak-ng -v en -w "
             "b.wav 'The sun is shining on the sea.' && sox a.wav b.wav made.wav pad 0.6 0 pad "
             "0.6@2.2 pad 0 0.6");
    const auto s = [](double seconds) {
        return static_cast<std::size_t>(seconds * dmc_top_rate_hz);
    };
    const struct {
        const char* name;
        bool one_start;  // else the fixed plan, the whole recording
        int start_level;
        double from_s, to_s;  // the silence, its edges left out; below 0, from the end
    } cases[] = {
        {"silence at the start", false, player_start_level, 0.05, 0.55},
        {"a pause inside speech", false, player_start_level, 2.25, 2.75},
        {"silence after the end", false, player_start_level, -0.55, -0.05},
        // The recording's last 0.9 s, too short to sound like speech, searched at the speech
        // weighting all the same, from one start at an odd level and encoded for the mixer's
        // curve: the idle lies between levels of the other parity.
        {"after the end, from one start at level 33", true, 33, -0.5, -0.05},
    };
    for (const auto& c : cases) {
        encode_settings settings;
        settings.gain_db = -9.0;
        settings.start_level = c.start_level;
        search_knobs knobs;
        std::span<const float> input(samples);
        if (c.one_start) {
            settings.layout = stream_layout::one_start;
            settings.through_mixer = true;
            knobs.follow_material = false;
            input = input.last(s(0.9));
        }
        const encoded_stream out = encode_recording(input, settings, nullptr, knobs);
        // Under the speech weighting's low-pass that triangle costs least: it was used.
        ASSERT_NE(std::find(out.weightings_hz.begin(), out.weightings_hz.end(),
                            knobs.speech_weighting_hz),
                  out.weightings_hz.end())
            << c.name;
        const std::vector<std::uint8_t> levels = c.one_start
                                                     ? one_start_levels(out.bytes, c.start_level)
                                                     : played_levels(out.bytes, out.q);
        const auto at = [&](double seconds) {
            return seconds >= 0 ? s(seconds) : input.size() - s(-seconds);
        };
        ASSERT_LE(at(c.to_s), levels.size()) << c.name;
        const auto silent = std::span(levels).subspan(at(c.from_s), at(c.to_s) - at(c.from_s));
        const double quarter = amplitude_at(silent, 0.25), half = amplitude_at(silent, 0.5);
        EXPECT_LT(quarter, 0.1) << c.name << ": half the rate " << half;
        EXPECT_GT(half, 0.9) << c.name << ": a quarter of the rate " << quarter;
    }
}

}  // namespace
}  // namespace tonerom
