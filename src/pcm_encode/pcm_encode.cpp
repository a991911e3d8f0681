// The targets, the gain trials, the lead-in and lead-out, the band judged as the DMC search
// judges it, and the plain encoder the shaper is measured against.
#include "pcm_encode/pcm_encode.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "encode/encode.h"
#include "nes/pcm.h"

namespace tonerom {
namespace {

// The shaper's order: from 12 to 16 the benchmark's songs and drums gained 0.4 to 0.7 dB (the 808
// kick its last 0.4 over its DMC image); past 16 they moved by 0.3 dB or less and the voice lost.
constexpr int shaping_order = 16;
// The recording's peak at these shares of full scale: from what a sound that never clips wants
// to the gain where a loud one's clipping begins to cost more than its noise.
constexpr std::array<double, 7> peak_shares = {0.5, 0.6, 0.7, 0.85, 1.0, 1.2, 1.4};
// A stretch this long at the DMC's top rate is judged as one, as the search's stretches are: a
// window's periods.
constexpr std::size_t judged_stretch = 8 * window_bytes;

// The console's output about which a recording swings, and how far full scale reaches either
// way: the middle of the curve's range.
double output_centre() {
    return mixer_output(dmc_top_level) / 2;
}

// Output targets for `samples` at linear gain `gain`: the lead-in, the recording, the lead-out.
std::vector<float> output_targets(std::span<const float> samples, double gain, std::int64_t lead) {
    const double centre = output_centre(), rest = mixer_output(pcm_rest_level);
    std::vector<float> targets;
    targets.reserve(samples.size() + 2 * static_cast<std::size_t>(lead));
    // A raised cosine from rest to the centre, and back after the recording.
    const auto ramp = [&](std::int64_t i) {
        const double share = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(lead));
        return static_cast<float>(rest + (centre - rest) * share);
    };
    for (std::int64_t i = 0; i < lead; ++i) targets.push_back(ramp(i));
    for (const float s : samples) targets.push_back(static_cast<float>(centre + gain * centre * s));
    for (std::int64_t i = lead; i > 0; --i) targets.push_back(ramp(i));
    return targets;
}

double peak_of(std::span<const float> samples) {
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    return peak > 0 ? peak : 1;
}

using level_maker = std::function<std::vector<std::uint8_t>(std::span<const float> targets)>;

pcm_encoded encode_at(std::span<const float> samples, const pcm_settings& settings, double gain_db,
                      const level_maker& make) {
    pcm_encoded encoded;
    encoded.lead_samples = pcm_lead_samples(settings.rate_hz);
    encoded.gain_db = gain_db;
    encoded.levels =
        make(output_targets(samples, std::pow(10.0, gain_db / 20), encoded.lead_samples));
    // The player holds the rest level before and after: the ends are on it exactly.
    encoded.levels.front() = encoded.levels.back() = pcm_rest_level;
    const auto recording = recording_levels(encoded);
    const auto clipped = std::count_if(recording.begin(), recording.end(),
                                       [](std::uint8_t l) { return l == 0 || l == dmc_top_level; });
    encoded.clipped_share =
        recording.empty() ? 0
                          : static_cast<double>(clipped) / static_cast<double>(recording.size());
    return encoded;
}

double heard_snr_db(std::span<const float> samples, const pcm_encoded& encoded,
                    const pcm_settings& settings) {
    const std::vector<float> heard = heard_samples(recording_levels(encoded));
    return band_snr_db(samples, heard, settings.rate_hz, settings.heard);
}

// At the gain asked, or the best of the trials, side by side.
pcm_encoded encode_best(std::span<const float> samples, const pcm_settings& settings,
                        const level_maker& make) {
    if (settings.gain_db) return encode_at(samples, settings, *settings.gain_db, make);
    const double peak_db = -20 * std::log10(peak_of(samples));
    std::vector<pcm_encoded> trials(peak_shares.size());
    std::vector<double> scores(peak_shares.size());
    run_jobs(trials.size(), settings.threads ? settings.threads : usable_cores(),
             [&](std::size_t i) {
                 trials[i] =
                     encode_at(samples, settings, peak_db + 20 * std::log10(peak_shares[i]), make);
                 scores[i] = heard_snr_db(samples, trials[i], settings);
             });
    const auto best = std::max_element(scores.begin(), scores.end()) - scores.begin();
    return std::move(trials[static_cast<std::size_t>(best)]);
}

}  // namespace

std::int64_t pcm_lead_samples(double rate_hz) {
    return std::llround(0.02 * rate_hz);
}

std::span<const std::uint8_t> recording_levels(const pcm_encoded& encoded) {
    const auto lead = static_cast<std::size_t>(encoded.lead_samples);
    return std::span(encoded.levels).subspan(lead, encoded.levels.size() - 2 * lead);
}

pcm_encoded encode_pcm(std::span<const float> samples, const pcm_settings& settings) {
    const std::vector<double> filter =
        shaping_filter(settings.heard, settings.rate_hz, shaping_order);
    return encode_best(samples, settings, [&filter](std::span<const float> targets) {
        return shaped_levels(targets, filter);
    });
}

pcm_encoded plain_pcm(std::span<const float> samples, const pcm_settings& settings) {
    return encode_best(samples, settings, [](std::span<const float> targets) {
        std::mt19937 random(1);
        std::uniform_real_distribution<double> unit(0, 1);
        std::vector<std::uint8_t> levels;
        for (const float t : targets) {
            const double dither = unit(random) - unit(random);
            levels.push_back(static_cast<std::uint8_t>(
                std::clamp<long>(std::lround(mixer_level(t) + dither), 0, dmc_top_level)));
        }
        return levels;
    });
}

band pcm_heard_band(std::span<const float> samples, double rate_hz, sound_kind sound,
                    unsigned threads) {
    if (sound != sound_kind::automatic)
        return sound == sound_kind::speech ? speech_band : wide_band;
    job_pool pool(threads ? threads : usable_cores());
    const std::vector<frame_energy> frames = frame_energies(samples, rate_hz, pool);
    const std::size_t frame = frame_periods(rate_hz);
    double speech = 0, all = 0;
    for (std::size_t from = 0; from < samples.size(); from += judged_stretch) {
        const std::size_t end = std::min(samples.size(), from + judged_stretch);
        double energy = 0;
        for (std::size_t f = from / frame; f < std::min(frames.size(), end / frame); ++f)
            energy += frames[f].low + frames[f].high;
        all += energy;
        if (speech_at(frames, from, end - from, rate_hz)) speech += energy;
    }
    return all > 0 && 2 * speech > all ? speech_band : wide_band;
}

}  // namespace tonerom
