// The PCM encoder: a recording at the rate it plays at to the 7-bit levels a cycle-timed loop
// writes to $4011, chosen for what the console outputs of them (the mixer's curve with the DMC
// sounding alone), with the quantisation noise shaped out of the band the sound is heard in.
// Levels are DMC output levels (0 to 127); outputs are the mixer's (`mixer_output`); rates in Hz.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio.h"
#include "encode/encode.h"
#include "fidelity/fidelity.h"

namespace tonerom {

struct pcm_settings {
    double rate_hz = 24000;
    std::optional<double> gain_db;  // none: chosen by the figure it gives
    band heard = speech_band;       // the band the noise is kept out of and the gain judged in
    unsigned threads = 0;           // 0: every core
};
// At 0 dB full scale (+/-1) spans the console's whole output, levels 0 to 127 through the curve,
// about its middle. Chosen automatically, the gain is the one of those tried (the recording's
// peak at 0.5 to 1.4 of full scale) whose playback scores best as heard in the band.

struct pcm_encoded {
    // The lead-in, the recording's levels and the lead-out: from `pcm_rest_level` to the
    // recording's middle over `lead_samples`, and back, so that it starts and ends without a
    // click where the player holds the level.
    std::vector<std::uint8_t> levels;
    std::int64_t lead_samples = 0;  // before the recording, and as many after it
    double gain_db = 0;
    double clipped_share = 0;  // of the recording's samples, at level 0 or 127, 0 to 1
};

// The lead-in's and the lead-out's length at `rate_hz`: 20 ms.
std::int64_t pcm_lead_samples(double rate_hz);

// `samples` at `settings.rate_hz`, full scale +/-1, encoded by the noise shaper for
// `settings.heard` at the gain asked or chosen.
pcm_encoded encode_pcm(std::span<const float> samples, const pcm_settings& settings);

// The recording's part of `encoded.levels`.
std::span<const std::uint8_t> recording_levels(const pcm_encoded& encoded);

// The plain encoder the shaper is measured against: each sample through the inverse of the
// mixer's curve, TPDF dither of one level either way, rounded to a level; at the gain asked or
// the best of the same trials. Random with a fixed seed, so that a figure repeats.
pcm_encoded plain_pcm(std::span<const float> samples, const pcm_settings& settings);

// The band a recording at `rate_hz` (the DMC's top rate or any other at which it keeps 10 kHz)
// is heard in: the speech band for `sound_kind::speech`, the wide band for music, and when
// judged, as the DMC search judges it, the speech band when most of its energy lies in
// stretches that sound like speech.
band pcm_heard_band(std::span<const float> samples, double rate_hz, sound_kind sound,
                    unsigned threads);

// The noise shaper's filter for `b` at `rate_hz`: the `order` coefficients a1... of
// 1 + a1 z^-1 + ..., the error's spectrum, least in the band as the fidelity measure weighs it.
std::vector<double> shaping_filter(const band& b, double rate_hz, int order);

// The levels whose outputs come closest to `targets` (outputs, one a sample) with the error fed
// back through `filter`, each error held within a few levels' steps so that a stretch at the
// rails cannot run away.
std::vector<std::uint8_t> shaped_levels(std::span<const float> targets,
                                        std::span<const double> filter);

}  // namespace tonerom
