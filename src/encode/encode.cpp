// A recording to a stream: the gain (when not given) and the search's weighting, tried together
// on excerpts, then the played order cut into stretches of whole windows, searched side by side
// on as many threads as asked. Stretch bounds and excerpts depend only on the recording, so the
// bytes do not depend on the threads.
#include "encode/encode.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "dmc/dmc.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {

void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
              const std::function<void(double)>& report) {
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    // The first failure is kept and ends the handing out: each thread finishes the job it holds.
    const auto fail = [&] {
        next = count;
        const std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
    };
    const auto work = [&](bool caller) {
        try {
            for (std::size_t i; (i = next++) < count;) {
                job(i);
                const std::size_t finished = ++done;
                if (caller && report)
                    report(static_cast<double>(finished) / static_cast<double>(count));
            }
        } catch (...) {
            fail();
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t)
                helpers.emplace_back(work, false);
        } catch (...) {
            fail();
        }
        work(true);
    }  // every helper joined
    if (failure) std::rethrow_exception(failure);
}

namespace {

// Input gains tried, in dB above the one that takes the recording's peak to full scale: the peak
// at 0.25 to 0.7 of full scale, where slope overload and granular noise balance for speech and
// music alike.
constexpr double tried_gains_db[] = {-12, -9, -6, -3};
// Excerpts the gain is judged on: up to 8 of 4096 bytes (about 1 s) spread over the recording.
constexpr std::size_t excerpt_periods = 8 * 4096;
constexpr std::size_t most_excerpts = 8;

// The targets of periods [from, from + periods); past the recording, silence.
std::vector<float> targets(std::span<const float> samples, std::size_t from, std::size_t periods,
                           const target_map& map) {
    std::vector<float> out(periods);
    for (std::size_t k = 0; k < periods; ++k)
        out[k] = map.at(from + k < samples.size() ? samples[from + k] : 0.0f,
                        static_cast<std::int64_t>(from + k));
    return out;
}

// Every byte once, in order: a sample from one DMC start.
std::vector<std::int32_t> every_byte_once(std::size_t count) {
    std::vector<std::int32_t> sequence(count);
    for (std::size_t b = 0; b < count; ++b) sequence[b] = static_cast<std::int32_t>(b);
    return sequence;
}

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

void encode_played(std::span<const float> samples, const encode_settings& settings,
                   const target_map& map, const search_knobs& knobs,
                   std::span<const std::int32_t> sequence, std::span<std::uint8_t> stream,
                   unsigned threads, const std::function<void(double)>& report) {
    const std::vector<stretch> parts = stretches_of(sequence, knobs.windows_per_stretch);
    const int start = settings.start_level;
    run_jobs(
        parts.size(), threads,
        [&](std::size_t i) {
            const auto part =
                sequence.subspan(parts[i].first_byte, parts[i].end_byte - parts[i].first_byte);
            const std::vector<float> target =
                targets(samples, 8 * parts[i].first_byte, 8 * part.size(), map);
            const int from = join_level(samples, parts, i, map, start);
            const int to = join_level(samples, parts, i + 1, map, start);
            if (settings.kind == encoder_kind::track)
                track_stream(part, target, stream, from, to);
            else
                search_stream(part, target, knobs, stream, from, to);
        },
        report);
}

// Excerpts [from, from + periods) of the recording: the whole of it in pieces when it is short.
std::vector<std::pair<std::size_t, std::size_t>> excerpts(std::size_t length) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (length <= most_excerpts * excerpt_periods) {
        for (std::size_t from = 0; from < length; from += excerpt_periods)
            out.emplace_back(from, (std::min(excerpt_periods, length - from) + 7) / 8 * 8);
        return out;
    }
    for (std::size_t i = 0; i < most_excerpts; ++i)
        out.emplace_back(i * (length - excerpt_periods) / (most_excerpts - 1), excerpt_periods);
    return out;
}

// The levels of an excerpt encoded on its own, from the start level back to it: every byte
// played once, in order.
std::vector<std::uint8_t> excerpt_levels(std::span<const float> samples, std::size_t from,
                                         std::size_t periods, const target_map& map,
                                         encoder_kind kind, int start_level,
                                         const search_knobs& knobs) {
    const std::vector<std::int32_t> sequence = every_byte_once(periods / 8);
    const std::vector<float> target = targets(samples, from, periods, map);
    std::vector<std::uint8_t> bytes(sequence.size());
    if (kind == encoder_kind::track)
        track_stream(sequence, target, bytes, start_level, start_level);
    else
        search_stream(sequence, target, knobs, bytes, start_level, start_level);
    return one_start_levels(bytes, start_level);
}

// Slope overload shows in the speech band; the granular noise the search moves above 5 kHz shows
// only in the wide one, and is heard as hiss: a gain is judged by both.
struct scored {
    double speech_db = 0, wide_db = 0;
    double gain_score() const { return speech_db + wide_db; }
    // Between weightings the speech band counts more: the wider weighting is worth its loss
    // there only where the recording has nothing above 5 kHz to hide the moved noise.
    double weighting_score(double speech_weight) const {
        return speech_weight * speech_db + wide_db;
    }
};

struct choice {
    double gain_db, weighting_hz;
};

// The gains and weightings tried: every tried gain unless one is given, and for the search the
// wider weighting beside its own. Combination c is gain c % gains at weighting c / gains.
struct trials {
    std::vector<double> gains_db, weightings_hz;
    std::size_t count() const { return gains_db.size() * weightings_hz.size(); }
    choice of(std::size_t c) const {
        return {gains_db[c % gains_db.size()], weightings_hz[c / gains_db.size()]};
    }
};

trials trials_for(std::span<const float> samples, std::optional<double> gain_db, encoder_kind kind,
                  const search_knobs& knobs) {
    float peak = 0;
    for (const float v : samples) peak = std::max(peak, std::abs(v));
    const double to_full_scale = peak > 0 ? -20 * std::log10(peak) : 0;
    trials t;
    if (gain_db)
        t.gains_db = {*gain_db};
    else
        for (const double g : tried_gains_db) t.gains_db.push_back(to_full_scale + g);
    t.weightings_hz = {knobs.weighting_hz};
    if (kind == encoder_kind::search && knobs.wide_weighting_hz > 0)
        t.weightings_hz.push_back(knobs.wide_weighting_hz);
    return t;
}

// Levels as the fidelity measures them: as heard when the stream is encoded for the mixer.
std::vector<float> playback_of(std::span<const std::uint8_t> levels, bool heard) {
    return heard ? heard_samples(levels) : std::vector<float>(levels.begin(), levels.end());
}

// Each combination's excerpts, each encoded on its own, scored together.
std::vector<scored> excerpt_scores(std::span<const float> samples, const trials& t,
                                   const encode_settings& settings, std::int64_t periods,
                                   const search_knobs& knobs, unsigned threads,
                                   const std::function<void(double)>& report) {
    const auto parts = excerpts(samples.size());
    std::vector<std::vector<std::uint8_t>> played(t.count() * parts.size());
    run_jobs(
        played.size(), threads,
        [&](std::size_t job) {
            const auto [from, length] = parts[job % parts.size()];
            const choice c = t.of(job / parts.size());
            search_knobs tried = knobs;
            tried.weighting_hz = c.weighting_hz;
            played[job] = excerpt_levels(samples, from, length,
                                         map_targets(samples, c.gain_db, settings, periods),
                                         settings.kind, settings.start_level, tried);
        },
        report);
    std::vector<float> source;
    for (const auto& [from, length] : parts)
        for (std::size_t k = 0; k < length; ++k)
            source.push_back(from + k < samples.size() ? samples[from + k] : 0.0f);
    std::vector<scored> out;
    for (std::size_t c = 0; c < t.count(); ++c) {
        std::vector<std::uint8_t> levels;
        for (std::size_t e = 0; e < parts.size(); ++e)
            levels.insert(levels.end(), played[c * parts.size() + e].begin(),
                          played[c * parts.size() + e].end());
        const std::vector<float> playback = playback_of(levels, settings.through_mixer);
        out.push_back(
            {measure_fidelity(source, playback, knobs.rate_hz, speech_band, 0).band_snr_db,
             measure_fidelity(source, playback, knobs.rate_hz, wide_band, 0).band_snr_db});
    }
    return out;
}

// The best tried gain at each weighting, then the better of those weightings.
choice chosen(std::span<const float> samples, const encode_settings& settings,
              std::int64_t periods, const search_knobs& knobs, unsigned threads,
              const std::function<void(double)>& report) {
    const trials t = trials_for(samples, settings.gain_db, settings.kind, knobs);
    if (t.count() == 1) return t.of(0);
    const std::vector<scored> scores =
        excerpt_scores(samples, t, settings, periods, knobs, threads, report);
    const std::size_t gains = t.gains_db.size();
    std::size_t best = 0;
    for (std::size_t w = 0; w < t.weightings_hz.size(); ++w) {
        const std::size_t first = w * gains;
        std::size_t kept = first;
        for (std::size_t c = first + 1; c < first + gains; ++c)
            if (scores[c].gain_score() > scores[kept].gain_score()) kept = c;
        if (w == 0 || scores[kept].weighting_score(knobs.speech_weight) >
                          scores[best].weighting_score(knobs.speech_weight))
            best = kept;
    }
    return t.of(best);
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
    const double limit = 16 / (63.0 * std::pow(10.0, gain_db / 20));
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
    const bool one_start = settings.layout == stream_layout::one_start;
    const auto length = static_cast<std::int64_t>(samples.size());
    const std::optional<std::uint16_t> q =
        one_start ? one_start_units(length) : q_for_periods(length, settings.start);
    // A recording longer than one stream plays is refused before it comes here.
    const auto units = static_cast<std::uint16_t>(checked_argument(q ? long{*q} : -1, 0, 65535));
    assert(one_start || settings.start_level == player_start_level);
    const unsigned threads =
        settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
    encoded_stream out;
    out.q = units;
    out.start = settings.start;
    out.bytes.assign(16 * std::size_t{units} + 1, neutral_byte);
    const auto report = [&](double from, double to) {
        return [&progress, from, to](double share) {
            if (progress) progress(from + (to - from) * share);
        };
    };
    const bool choose = settings.kind == encoder_kind::search ||
                        (settings.kind == encoder_kind::track && !settings.gain_db);
    const std::vector<std::int32_t> sequence =
        one_start ? every_byte_once(out.bytes.size()) : played_sequence(out.q, out.start);
    const auto periods = 8 * static_cast<std::int64_t>(sequence.size());
    const choice c = choose ? chosen(samples, settings, periods, knobs, threads, report(0, 0.2))
                            : choice{settings.gain_db.value_or(0.0), knobs.weighting_hz};
    out.gain_db = c.gain_db;
    out.weighting_hz = c.weighting_hz;
    search_knobs used = knobs;
    used.weighting_hz = c.weighting_hz;
    if (settings.kind == encoder_kind::classic) {
        encode_classic(samples, out.gain_db, sequence, out.bytes);
    } else {
        encode_played(samples, settings, map_targets(samples, out.gain_db, settings, periods), used,
                      sequence, out.bytes, threads, report(choose ? 0.2 : 0, 1));
    }
    out.overload_share = overload_share(samples, out.gain_db);
    if (progress) progress(1);
    return out;
}

}  // namespace tonerom
