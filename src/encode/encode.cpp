// A recording to a stream: the gain and the target chosen by the trials (trials.cpp), then the
// played order cut into stretches of whole windows, searched side by side on as many threads as
// asked (pool.cpp), each with the weighting its sound asks for (weighting.cpp): a stretch of
// speech with the noise moved above 5 kHz, any other with a low-pass at 10 or 16 kHz, whichever
// plays it better in the wide band. Stretch bounds, excerpts and the frames they are judged by
// depend only on the recording, so the bytes do not depend on the threads.
#include "encode/encode.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "dmc/dmc.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {

std::vector<float> targets(std::span<const float> samples, std::size_t from, std::size_t periods,
                           const target_map& map) {
    std::vector<float> out(periods);
    for (std::size_t k = 0; k < periods; ++k)
        out[k] = map.at(from + k < samples.size() ? samples[from + k] : 0.0f,
                        static_cast<std::int64_t>(from + k));
    return out;
}

std::vector<std::int32_t> every_byte_once(std::size_t count) {
    std::vector<std::int32_t> sequence(count);
    for (std::size_t b = 0; b < count; ++b) sequence[b] = static_cast<std::int32_t>(b);
    return sequence;
}

bool speech_here(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
                 const search_knobs& knobs) {
    if (knobs.sound != sound_kind::automatic) return knobs.sound == sound_kind::speech;
    return speech_at(frames, from, periods, knobs.rate_hz);
}

std::vector<double> weightings_for(std::span<const frame_energy> frames, std::size_t from,
                                   std::size_t periods, const search_knobs& knobs) {
    if (!knobs.follow_material) return {knobs.weighting_hz};
    if (speech_here(frames, from, periods, knobs)) return {knobs.speech_weighting_hz};
    std::vector<double> out;
    for (const double hz : knobs.wide_weightings_hz) {
        const double held = held_weighting_hz(hz, knobs.rate_hz);
        if (std::find(out.begin(), out.end(), held) == out.end()) out.push_back(held);
    }
    return out;
}

namespace {

// A stretch's weightings are told apart by searches keeping this share of the paths.
constexpr int trial_path_share = 4;

struct stretch {
    std::size_t first_byte, end_byte;  // played bytes [first, end)
};

// Stretches of `windows` whole windows, each starting just after a neutral byte. A last stretch
// too short to go from any join to level 64 (31 steps) joins the one before it.
std::vector<stretch> stretches_of(std::span<const std::int32_t> sequence, long windows) {
    constexpr std::size_t shortest = 8;  // bytes
    std::vector<stretch> out{{0, sequence.size()}};
    if (windows <= 0) return out;
    long seen = 0;
    for (std::size_t b = 0; b + 1 < sequence.size(); ++b)
        if (sequence[b] < 0 && ++seen % windows == 0) {
            out.back().end_byte = b + 1;
            out.push_back({b + 1, sequence.size()});
        }
    if (out.size() > 1 && out.back().end_byte - out.back().first_byte < shortest) {
        out.pop_back();
        out.back().end_byte = sequence.size();
    }
    return out;
}

// The level stretch `i` starts on: the start level for the first and past the last, else the
// level nearest the target where it starts, so that the join asks little of the search there. A
// stretch lasts an even number of periods, each a step of 2, so it can end only 4k levels from
// where it started without spending periods at a clamp: every join is a multiple of 4, like 64.
int join_level(std::span<const float> samples, const std::vector<stretch>& parts, std::size_t i,
               const target_map& map, int start_level) {
    if (i == 0 || i >= parts.size()) return start_level;
    const std::size_t period = 8 * parts[i].first_byte;
    if (period >= samples.size()) return start_level;
    const long join =
        4 * std::lround(map.at(samples[period], static_cast<std::int64_t>(period)) / 4);
    return static_cast<int>(std::clamp(join, 0L, long{dmc_top_level / 4 * 4}));
}

// A stretch of the played order to search, and what it is searched against.
struct stretch_job {
    std::span<const float> source;  // the recording over the stretch (shorter at its end)
    std::span<const std::int32_t> part;
    std::span<const float> target;
    int level, end_level;
    bool heard;  // judged as heard, through the mixer's curve
};

// Searches a stretch at the weighting, of those tried, whose playback comes closest to the
// recording in the wide band. They are told apart by searches keeping a quarter of the paths
// (each writing bytes of its own: the stretch's played order with its stream indices taken from
// its first), so that choosing costs half a search more than searching, not another search.
double search_stretch(const stretch_job& job, const std::vector<double>& weightings_hz,
                      const search_knobs& knobs, std::span<std::uint8_t> stream) {
    search_knobs tried = knobs;
    tried.weighting_hz = weightings_hz.front();
    if (weightings_hz.size() > 1) {
        std::int32_t first = -1, last = -1;
        for (const std::int32_t index : job.part)
            if (index >= 0) {
                if (first < 0) first = index;
                last = index;
            }
        std::vector<std::int32_t> local(job.part.begin(), job.part.end());
        for (std::int32_t& index : local)
            if (index >= 0) index -= first;
        const std::size_t count = first < 0 ? 0 : static_cast<std::size_t>(last - first + 1);
        search_knobs quick = knobs;
        quick.paths = std::max(1, knobs.paths / trial_path_share);
        quick.paths_per_level = std::max(1, knobs.paths_per_level / trial_path_share);
        double best_db = -INFINITY;
        for (const double hz : weightings_hz) {
            quick.weighting_hz = hz;
            std::vector<std::uint8_t> bytes(count, neutral_byte);
            search_stream(local, job.target, quick, bytes, job.level, job.end_level);
            const double db = stretch_snr_db(job.source, played_levels(local, bytes, job.level),
                                             knobs.rate_hz, wide_band, job.heard);
            if (db > best_db) {
                tried.weighting_hz = hz;
                best_db = db;
            }
        }
    }
    search_stream(job.part, job.target, tried, stream, job.level, job.end_level);
    return tried.weighting_hz;
}

// Encodes every stretch; for the search, returns the weighting each stretch kept.
std::vector<double> encode_played(std::span<const float> samples, const encode_settings& settings,
                                  const target_map& map, const search_knobs& knobs,
                                  std::span<const frame_energy> frames,
                                  std::span<const std::int32_t> sequence,
                                  std::span<std::uint8_t> stream, job_pool& pool,
                                  const std::function<void(double)>& report) {
    const std::vector<stretch> parts = stretches_of(sequence, knobs.windows_per_stretch);
    const int start = settings.start_level;
    std::vector<double> weightings(settings.kind == encoder_kind::search ? parts.size() : 0);
    pool.run(
        parts.size(),
        [&](std::size_t i) {
            const auto part =
                sequence.subspan(parts[i].first_byte, parts[i].end_byte - parts[i].first_byte);
            const std::size_t from = 8 * parts[i].first_byte;
            const std::vector<float> target = targets(samples, from, 8 * part.size(), map);
            const int level = join_level(samples, parts, i, map, start);
            const int end_level = join_level(samples, parts, i + 1, map, start);
            if (settings.kind == encoder_kind::track) {
                track_stream(part, target, stream, level, end_level);
                return;
            }
            const std::size_t held = std::min(from, samples.size());
            const stretch_job job{
                samples.subspan(held, std::min(samples.size() - held, target.size())),
                part,
                target,
                level,
                end_level,
                settings.through_mixer};
            weightings[i] = search_stretch(job, weightings_for(frames, from, target.size(), knobs),
                                           knobs, stream);
        },
        report);
    return weightings;
}

// The band the recording is heard in: as said, or the speech band when most of its energy lies
// in stretches that sound like speech.
band judged_band_of(std::size_t length, std::span<const frame_energy> frames,
                    const std::vector<stretch>& parts, const search_knobs& knobs) {
    if (knobs.sound != sound_kind::automatic)
        return knobs.sound == sound_kind::speech ? speech_band : wide_band;
    const std::size_t frame = frame_periods(knobs.rate_hz);
    double speech = 0, all = 0;
    for (const stretch& p : parts) {
        const std::size_t from = std::min(length, 8 * p.first_byte);
        const std::size_t end = std::min(length, 8 * p.end_byte);
        double energy = 0;
        for (std::size_t f = from / frame; f < std::min(frames.size(), end / frame); ++f)
            energy += frames[f].low + frames[f].high;
        all += energy;
        if (speech_here(frames, from, end - from, knobs)) speech += energy;
    }
    return all > 0 && 2 * speech > all ? speech_band : wide_band;
}

// The classic encoder over the samples taken to 8 bits, each stream byte encoded from the eight
// periods where the console first plays it, so that a byte played twice or the neutral byte
// costs its own eight periods and the rest keeps time. The sample before the first is the first.
void encode_classic(std::span<const float> samples, double gain_db,
                    std::span<const std::int32_t> sequence, std::span<std::uint8_t> stream) {
    const double scale = 127.5 * std::pow(10.0, gain_db / 20);
    const auto eight_bit = [&](std::size_t period) {
        const float sample = period < samples.size() ? samples[period] : 0.0f;
        return static_cast<std::uint8_t>(
            std::clamp<long>(std::lround(127.5 + scale * sample), 0, 255));
    };
    std::vector<std::uint8_t> eight(8 * stream.size() + 1);
    std::size_t next = 0;
    for (std::size_t position = 0; position < sequence.size(); ++position) {
        if (sequence[position] != static_cast<std::int32_t>(next)) continue;
        for (std::size_t k = 0; k < 8; ++k) eight[1 + 8 * next + k] = eight_bit(8 * position + k);
        ++next;
    }
    eight[0] = eight[1];
    delta_encoder encoder;
    encoder.encode_buffer(eight, stream.data());
}

// Periods where the target moves more than the DMC can follow over a byte: 16 levels in 8.
double overload_share(std::span<const float> samples, double gain_db) {
    if (samples.size() <= 8) return 0;
    const double limit = 16 / (full_scale_levels * std::pow(10.0, gain_db / 20));
    std::size_t over = 0;
    for (std::size_t n = 4; n + 4 < samples.size(); ++n)
        over += std::abs(samples[n + 4] - samples[n - 4]) > limit;
    return static_cast<double>(over) / static_cast<double>(samples.size());
}

}  // namespace

encoded_stream encode_recording(std::span<const float> samples, const encode_settings& settings,
                                const std::function<void(double)>& progress) {
    return encode_recording(samples, settings, progress, search_knobs{});
}

encoded_stream encode_recording(std::span<const float> samples, const encode_settings& settings,
                                const std::function<void(double)>& progress,
                                const search_knobs& knobs_asked) {
    search_knobs knobs = knobs_asked;
    knobs.rate_hz = settings.rate_hz;
    knobs.sound = settings.sound;
    const bool one_start = settings.layout == stream_layout::one_start;
    const auto length = static_cast<std::int64_t>(samples.size());
    const std::optional<std::uint16_t> q =
        one_start ? one_start_units(length) : q_for_periods(length, settings.start);
    // A recording longer than one stream plays is refused before it comes here.
    const auto units = static_cast<std::uint16_t>(checked_argument(q ? long{*q} : -1, 0, 65535));
    assert(one_start || settings.start_level == player_start_level);
    std::optional<job_pool> own;
    if (!settings.pool) own.emplace(settings.threads ? settings.threads : usable_cores());
    job_pool& pool = settings.pool ? *settings.pool : *own;
    encoded_stream out;
    out.q = units;
    out.start = settings.start;
    out.bytes.assign(16 * std::size_t{units} + 1, neutral_byte);
    const auto report = [&](double from, double to) {
        return [&progress, from, to](double share) {
            if (progress) progress(from + (to - from) * share);
        };
    };
    const std::vector<std::int32_t> sequence =
        one_start ? every_byte_once(out.bytes.size()) : played_sequence(out.q, out.start);
    const auto periods = 8 * static_cast<std::int64_t>(sequence.size());
    // A sound said outright is not judged.
    const std::vector<frame_energy> frames = settings.sound == sound_kind::automatic
                                                 ? frame_energies(samples, knobs.rate_hz, pool)
                                                 : std::vector<frame_energy>{};
    const bool choose =
        settings.kind != encoder_kind::classic &&
        (!settings.gain_db || (settings.mixer_if_better && !settings.through_mixer));
    encoding_choice chose =
        choose ? chosen_encoding(samples, frames, settings, periods, knobs, pool, report(0, 0.1),
                                 report(0.1, 0.2))
               : encoding_choice{settings.gain_db.value_or(0.0), settings.through_mixer, {}};
    out.gain_db = chose.gain_db;
    out.through_mixer = chose.through_mixer && settings.kind != encoder_kind::classic;
    out.judged_band = judged_band_of(samples.size(), frames,
                                     stretches_of(sequence, knobs.windows_per_stretch), knobs);
    if (settings.kind == encoder_kind::classic) {
        encode_classic(samples, out.gain_db, sequence, out.bytes);
    } else if (chose.stream.size() == out.bytes.size()) {
        // The trial that chose the gain encoded the whole stream already.
        out.bytes = std::move(chose.stream);
        if (settings.kind == encoder_kind::search) out.weightings_hz = {chose.weighting_hz};
    } else {
        encode_settings used = settings;
        used.through_mixer = out.through_mixer;
        out.weightings_hz =
            encode_played(samples, used, map_targets(samples, out.gain_db, used, periods), knobs,
                          frames, sequence, out.bytes, pool, report(choose ? 0.2 : 0, 1));
    }
    out.overload_share = overload_share(samples, out.gain_db);
    if (progress) progress(1);
    return out;
}

}  // namespace tonerom