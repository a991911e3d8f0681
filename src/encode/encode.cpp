// A recording to a stream: the gain (when not given) tried on excerpts, and there too, when asked,
// whether to encode for the mixer's curve (where excerpts encoded for it play better as heard:
// a loud recording that swings over most of the levels, which the curve bends); then the played
// order cut into stretches of whole windows, searched side by side on as many threads as asked,
// each with the weighting its sound asks for (weighting.cpp): a stretch of speech with the noise
// moved above 5 kHz, any other with a low-pass at 10 or 16 kHz, whichever plays it better in the
// wide band. Stretch bounds, excerpts and the frames they are judged by depend only on the
// recording, so the bytes do not depend on the threads.
#include "encode/encode.h"

#include <sched.h>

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

unsigned usable_cores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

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

// Input gains tried first, in dB above the one that takes the recording's peak to full scale:
// the peak at 0.25 to 0.7 of full scale, where slope overload and granular noise balance for
// most speech and music. The range grows a step at a time past whichever end scores best, as
// far as the outer bounds: voices measured best near -12 dB, loud songs at 0 to +3 dB (a peak
// the DMC clips now and then costs less than the granular noise of a lower gain).
constexpr double first_gains_db[] = {-12, -9, -6, -3};
constexpr double gain_step_db = 3, lowest_gain_db = -18, highest_gain_db = 3;
constexpr double fine_step_db = 1;
// Excerpts the gain is judged on: up to 8 of 4096 bytes (about 1 s) spread over the recording.
constexpr std::size_t excerpt_periods = 8 * 4096;
constexpr std::size_t most_excerpts = 8;
// A stretch's weightings are told apart by searches keeping this share of the paths.
constexpr int trial_path_share = 4;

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

// The levels `sequence` plays from `level` with `bytes` (indexed as its entries are).
std::vector<std::uint8_t> levels_played(std::span<const std::int32_t> sequence,
                                        std::span<const std::uint8_t> bytes, int level) {
    std::vector<std::uint8_t> levels;
    levels.reserve(8 * sequence.size());
    for (const std::int32_t index : sequence) {
        const std::uint8_t byte = index < 0 ? neutral_byte : bytes[static_cast<std::size_t>(index)];
        for (int bit = 0; bit < 8; ++bit)
            levels.push_back(
                static_cast<std::uint8_t>(level = next_level(level, (byte >> bit) & 1)));
    }
    return levels;
}

// Whether periods [from, from + periods) are encoded as speech: as said, or as they sound.
bool speech_here(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
                 const search_knobs& knobs) {
    if (knobs.sound != sound_kind::automatic) return knobs.sound == sound_kind::speech;
    return speech_at(frames, from, periods, knobs.rate_hz);
}

// The weightings the search tries on periods [from, from + periods), weightings the rate takes to
// the same low-pass tried once.
std::vector<double> weightings_for(std::span<const frame_energy> frames, std::size_t from,
                                   std::size_t periods, const search_knobs& knobs) {
    if (!knobs.follow_material) return {knobs.weighting_hz};
    if (speech_here(frames, from, periods, knobs)) return {knobs.speech_weighting_hz};
    std::vector<double> out;
    for (const double hz : knobs.wide_weightings_hz) {
        const double held = std::min(hz, 0.49 * knobs.rate_hz);
        if (std::find(out.begin(), out.end(), held) == out.end()) out.push_back(held);
    }
    return out;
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
            const double db = stretch_snr_db(job.source, levels_played(local, bytes, job.level),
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
                                  std::span<std::uint8_t> stream, unsigned threads,
                                  const std::function<void(double)>& report) {
    const std::vector<stretch> parts = stretches_of(sequence, knobs.windows_per_stretch);
    const int start = settings.start_level;
    std::vector<double> weightings(settings.kind == encoder_kind::search ? parts.size() : 0);
    run_jobs(
        parts.size(), threads,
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

// An excerpt of the recording the gain is judged on: periods [from, from + periods), the band its
// sound is heard in, and the weightings its search tries.
struct excerpt {
    std::size_t from, periods;
    band heard;
    std::vector<double> weightings_hz;
};

// The band periods [from, from + periods) are heard in.
band heard_at(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
              const search_knobs& knobs) {
    return speech_here(frames, from, periods, knobs) ? speech_band : wide_band;
}

// Up to 8 excerpts of 4096 bytes spread over the recording: the whole of it in pieces when it is
// short. A sample played from one start (at most 4081 bytes) is one excerpt, the whole stream of
// `periods`, so that its trials are the stream itself.
std::vector<excerpt> excerpts(std::size_t length, std::int64_t periods,
                              std::span<const frame_energy> frames, const encode_settings& settings,
                              const search_knobs& knobs) {
    const encoder_kind kind = settings.kind;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (settings.layout == stream_layout::one_start) {
        spans.emplace_back(0, static_cast<std::size_t>(periods));
    } else if (length <= most_excerpts * excerpt_periods) {
        for (std::size_t from = 0; from < length; from += excerpt_periods)
            spans.emplace_back(from, (std::min(excerpt_periods, length - from) + 7) / 8 * 8);
    } else {
        for (std::size_t i = 0; i < most_excerpts; ++i)
            spans.emplace_back(i * (length - excerpt_periods) / (most_excerpts - 1),
                               excerpt_periods);
    }
    std::vector<excerpt> out;
    for (const auto& [from, periods] : spans) {
        const band heard =
            knobs.follow_material ? heard_at(frames, from, periods, knobs) : knobs.fixed_band;
        out.push_back({from, periods, heard,
                       kind == encoder_kind::search ? weightings_for(frames, from, periods, knobs)
                                                    : std::vector<double>{knobs.weighting_hz}});
    }
    return out;
}

// The bytes of an excerpt encoded on its own, from the start level back to it: every byte
// played once, in order.
std::vector<std::uint8_t> excerpt_bytes(std::span<const float> samples, const excerpt& e,
                                        const target_map& map, encoder_kind kind, int start_level,
                                        const search_knobs& knobs) {
    const std::vector<std::int32_t> sequence = every_byte_once(e.periods / 8);
    const std::vector<float> target = targets(samples, e.from, e.periods, map);
    std::vector<std::uint8_t> bytes(sequence.size());
    if (kind == encoder_kind::track)
        track_stream(sequence, target, bytes, start_level, start_level);
    else
        search_stream(sequence, target, knobs, bytes, start_level, start_level);
    return bytes;
}

// How well a gain plays the excerpts, as the levels score and as heard through the mixer's curve
// (each -infinity where nothing asks for it).
struct gain_score {
    double levels_db = 0, heard_db = 0;
    // When the one excerpt is the whole stream: its bytes at the weighting that ranks best, and
    // that weighting.
    std::vector<std::uint8_t> stream;
    double weighting_hz = 0;
    // What the gain is chosen by: the figure as heard when the stream is encoded for the curve.
    double ranked(const encode_settings& settings) const {
        return settings.through_mixer ? heard_db : levels_db;
    }
};

// How well each gain plays the excerpts: those of each band together, in that band, at the
// weighting that plays them best (the j-th tried by each, or its last), averaged over the
// excerpts; as levels and as heard, each at its own best weighting. Every excerpt at every gain
// and weighting is encoded on its own, side by side.
std::vector<gain_score> gain_scores(std::span<const float> samples,
                                    const std::vector<excerpt>& parts,
                                    const std::vector<double>& gains_db,
                                    const encode_settings& settings, std::int64_t periods,
                                    const search_knobs& knobs, unsigned threads,
                                    const std::function<void(double)>& report) {
    struct job {
        std::size_t gain, part, weighting;
    };
    std::vector<job> jobs;
    for (std::size_t g = 0; g < gains_db.size(); ++g)
        for (std::size_t p = 0; p < parts.size(); ++p)
            for (std::size_t w = 0; w < parts[p].weightings_hz.size(); ++w)
                jobs.push_back({g, p, w});
    std::vector<target_map> maps;
    for (const double g : gains_db) maps.push_back(map_targets(samples, g, settings, periods));
    std::vector<std::vector<std::uint8_t>> encoded(jobs.size()), played(jobs.size());
    run_jobs(
        jobs.size(), threads,
        [&](std::size_t i) {
            search_knobs tried = knobs;
            tried.weighting_hz = parts[jobs[i].part].weightings_hz[jobs[i].weighting];
            encoded[i] = excerpt_bytes(samples, parts[jobs[i].part], maps[jobs[i].gain],
                                       settings.kind, settings.start_level, tried);
            played[i] = one_start_levels(encoded[i], settings.start_level);
        },
        report);
    const bool whole = settings.layout == stream_layout::one_start;
    // The job of gain g, excerpt p and its w-th weighting (or its last).
    const auto job_at = [&](std::size_t g, std::size_t p, std::size_t w) {
        const std::size_t kept = std::min(w, parts[p].weightings_hz.size() - 1);
        std::size_t i = 0;
        while (i + 1 < jobs.size() &&
               !(jobs[i].gain == g && jobs[i].part == p && jobs[i].weighting == kept))
            ++i;
        return i;
    };
    std::vector<gain_score> scores(gains_db.size());
    for (const band& b : {speech_band, wide_band}) {
        std::vector<float> source;
        std::size_t counted = 0, weightings = 0;
        for (const excerpt& e : parts) {
            if (!same_band(e.heard, b)) continue;
            ++counted;
            weightings = std::max(weightings, e.weightings_hz.size());
            for (std::size_t k = 0; k < e.periods; ++k)
                source.push_back(e.from + k < samples.size() ? samples[e.from + k] : 0.0f);
        }
        if (counted == 0) continue;
        const double share = static_cast<double>(counted) / static_cast<double>(parts.size());
        for (std::size_t g = 0; g < gains_db.size(); ++g) {
            double levels_db = -INFINITY, heard_db = -INFINITY;
            double ranked_db = -INFINITY;
            for (std::size_t w = 0; w < weightings; ++w) {
                std::vector<std::uint8_t> levels;
                for (std::size_t p = 0; p < parts.size(); ++p) {
                    if (!same_band(parts[p].heard, b)) continue;
                    const auto& l = played[job_at(g, p, w)];
                    levels.insert(levels.end(), l.begin(), l.end());
                }
                // Each figure only where the gain is ranked, or the curve judged, by it.
                const double as_levels = settings.through_mixer
                                             ? -INFINITY
                                             : band_snr_db(source, levels, knobs.rate_hz, b);
                const double as_heard =
                    settings.through_mixer || settings.mixer_if_better
                        ? band_snr_db(source, heard_samples(levels), knobs.rate_hz, b)
                        : -INFINITY;
                levels_db = std::max(levels_db, as_levels);
                heard_db = std::max(heard_db, as_heard);
                const double ranked = settings.through_mixer ? as_heard : as_levels;
                if (whole && ranked > ranked_db) {
                    ranked_db = ranked;
                    const std::size_t i = job_at(g, 0, w);
                    scores[g].stream = encoded[i];
                    scores[g].weighting_hz = parts[0].weightings_hz[jobs[i].weighting];
                }
            }
            scores[g].levels_db += levels_db * share;
            scores[g].heard_db += heard_db * share;
        }
    }
    return scores;
}

struct chosen {
    double gain_db;  // relative to the one that takes the recording's peak to full scale
    gain_score score;
};

// The gain that plays the excerpts best: `first` (relative gains) tried first, then one step
// further at a time past whichever end scores best, within the outer bounds. A sample from one
// start, whose trials are whole streams of at most 4081 bytes, then moves from the best by
// finer steps: a loud kick or tone, which the DMC can only just follow, loses up to 0.7 dB
// between steps.
chosen chosen_gain(std::span<const float> samples, const std::vector<excerpt>& parts,
                   double to_full_scale, std::vector<double> first, const encode_settings& settings,
                   std::int64_t periods, const search_knobs& knobs, unsigned threads,
                   const std::function<void(double)>& report) {
    const auto scores_of = [&](std::vector<double> relative,
                               const std::function<void(double)>& shown) {
        for (double& g : relative) g += to_full_scale;
        return gain_scores(samples, parts, relative, settings, periods, knobs, threads, shown);
    };
    std::vector<double> gains = std::move(first);
    std::vector<gain_score> scores = scores_of(gains, report);
    const auto best_of = [&] {
        return static_cast<std::size_t>(
            std::max_element(scores.begin(), scores.end(),
                             [&](const gain_score& a, const gain_score& b) {
                                 return a.ranked(settings) < b.ranked(settings);
                             }) -
            scores.begin());
    };
    for (;;) {
        const std::size_t best = best_of();
        double next;
        if (best == gains.size() - 1 && gains.back() + gain_step_db <= highest_gain_db)
            next = gains.back() + gain_step_db;
        else if (best == 0 && gains.front() - gain_step_db >= lowest_gain_db)
            next = gains.front() - gain_step_db;
        else
            break;
        gain_score score = std::move(scores_of({next}, nullptr).front());
        const bool above = next > gains.back();
        gains.insert(above ? gains.end() : gains.begin(), next);
        scores.insert(above ? scores.end() : scores.begin(), std::move(score));
    }
    // From the best, a third of a step at a time while that plays better, up to the steps'
    // gains either side, which are known.
    for (bool finer = settings.layout == stream_layout::one_start; finer;) {
        const double centre = gains[best_of()];
        std::vector<double> next;
        for (const double g : {centre - fine_step_db, centre + fine_step_db})
            if (g >= lowest_gain_db && g <= highest_gain_db &&
                std::none_of(gains.begin(), gains.end(),
                             [&](double tried) { return std::abs(tried - g) < fine_step_db / 2; }))
                next.push_back(g);
        std::vector<gain_score> more = scores_of(next, nullptr);
        gains.insert(gains.end(), next.begin(), next.end());
        for (gain_score& score : more) scores.push_back(std::move(score));
        finer = !next.empty() && gains[best_of()] != centre;
    }
    const std::size_t best = best_of();
    return {gains[best], std::move(scores[best])};
}

// What the excerpts encoded for the curve must gain as heard over those encoded for the levels
// before the whole is: less is within what a recording's excerpts tell of it, and a voice about
// mid-scale, where the curve is nearly straight, keeps the stream it has.
constexpr double curve_margin_db = 0.1;

struct encoding_choice {
    double gain_db;
    bool through_mixer;
    // A sample from one start: the stream its trial at that gain encoded, and the weighting.
    std::vector<std::uint8_t> stream;
    double weighting_hz = 0;
};

// The gain (when not given), and whether to encode for the mixer's curve: as asked, or, when
// asked to decide, the curve if the excerpts encoded for it play better as heard than those
// encoded for the levels, each at the gain it chooses. The curve's trial starts about the
// levels' gain, one step either side: the curve bends the swing little at the gains the search
// picks, so its best gain lies there or a step or two away, and the trial stays short.
encoding_choice chosen_encoding(std::span<const float> samples,
                                std::span<const frame_energy> frames,
                                const encode_settings& settings, std::int64_t periods,
                                const search_knobs& knobs, unsigned threads,
                                const std::function<void(double)>& first_report,
                                const std::function<void(double)>& curve_report) {
    float peak = 0;
    for (const float v : samples) peak = std::max(peak, std::abs(v));
    const double to_full_scale = settings.gain_db ? 0 : peak > 0 ? -20 * std::log10(peak) : 0;
    const std::vector<excerpt> parts = excerpts(samples.size(), periods, frames, settings, knobs);
    const bool decide = settings.mixer_if_better && !settings.through_mixer;
    const auto chosen_from = [&](std::vector<double> first, const encode_settings& tried,
                                 const std::function<void(double)>& shown) {
        if (settings.gain_db)
            return chosen{*settings.gain_db, gain_scores(samples, parts, {*settings.gain_db}, tried,
                                                         periods, knobs, threads, shown)
                                                 .front()};
        return chosen_gain(samples, parts, to_full_scale, std::move(first), tried, periods, knobs,
                           threads, shown);
    };
    chosen levels =
        chosen_from(std::vector<double>(std::begin(first_gains_db), std::end(first_gains_db)),
                    settings, first_report);
    if (!decide)
        return {levels.gain_db + to_full_scale, settings.through_mixer,
                std::move(levels.score.stream), levels.score.weighting_hz};
    std::vector<double> around;
    for (const double g :
         {levels.gain_db - gain_step_db, levels.gain_db, levels.gain_db + gain_step_db})
        if (g >= lowest_gain_db && g <= highest_gain_db) around.push_back(g);
    encode_settings curve = settings;
    curve.through_mixer = true;
    chosen heard = chosen_from(around, curve, curve_report);
    if (heard.score.heard_db > levels.score.heard_db + curve_margin_db)
        return {heard.gain_db + to_full_scale, true, std::move(heard.score.stream),
                heard.score.weighting_hz};
    return {levels.gain_db + to_full_scale, false, std::move(levels.score.stream),
            levels.score.weighting_hz};
}

// The band the recording is heard in: as said, or the speech band when most of its energy lies
// in stretches that sound like speech.
band heard_band(std::size_t length, std::span<const frame_energy> frames,
                const std::vector<stretch>& parts, const search_knobs& knobs) {
    if (knobs.sound != sound_kind::automatic)
        return knobs.sound == sound_kind::speech ? speech_band : wide_band;
    const double rate_hz = knobs.rate_hz;
    const std::size_t frame = frame_periods(rate_hz);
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
    knobs.sound = settings.sound;
    const bool one_start = settings.layout == stream_layout::one_start;
    const auto length = static_cast<std::int64_t>(samples.size());
    const std::optional<std::uint16_t> q =
        one_start ? one_start_units(length) : q_for_periods(length, settings.start);
    // A recording longer than one stream plays is refused before it comes here.
    const auto units = static_cast<std::uint16_t>(checked_argument(q ? long{*q} : -1, 0, 65535));
    assert(one_start || settings.start_level == player_start_level);
    const unsigned threads = settings.threads ? settings.threads : usable_cores();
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
                                                 ? frame_energies(samples, knobs.rate_hz, threads)
                                                 : std::vector<frame_energy>{};
    const bool choose =
        settings.kind != encoder_kind::classic &&
        (!settings.gain_db || (settings.mixer_if_better && !settings.through_mixer));
    encoding_choice chose =
        choose ? chosen_encoding(samples, frames, settings, periods, knobs, threads, report(0, 0.1),
                                 report(0.1, 0.2))
               : encoding_choice{settings.gain_db.value_or(0.0), settings.through_mixer, {}};
    out.gain_db = chose.gain_db;
    out.through_mixer = chose.through_mixer && settings.kind != encoder_kind::classic;
    out.heard = heard_band(samples.size(), frames,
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
                          frames, sequence, out.bytes, threads, report(choose ? 0.2 : 0, 1));
    }
    out.overload_share = overload_share(samples, out.gain_db);
    if (progress) progress(1);
    return out;
}

}  // namespace tonerom
