// The gain and curve trials: excerpts of the recording encoded side by side at each gain tried,
// for the levels or for the mixer's curve; the gain and the target that play the excerpts best
// are the whole recording's: the curve where excerpts encoded for it play better as heard (a
// loud recording that swings over most of the levels, which the curve bends). A sample from one
// start is its own one excerpt, so its trial at the chosen gain is its stream.
#include <algorithm>
#include <cmath>

#include "encode/encode.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {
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

// An excerpt of the recording the gain is judged on: periods [from, from + periods), the band its
// sound is heard in, and the weightings its search tries.
struct excerpt {
    std::size_t from, periods;
    band judged_band;
    std::vector<double> weightings_hz;
};

// The band periods [from, from + periods) are heard in.
band judged_band_at(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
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
            knobs.follow_material ? judged_band_at(frames, from, periods, knobs) : knobs.fixed_band;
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
                                    const search_knobs& knobs, job_pool& pool,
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
    pool.run(
        jobs.size(),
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
            if (!same_band(e.judged_band, b)) continue;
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
                    if (!same_band(parts[p].judged_band, b)) continue;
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
                   std::int64_t periods, const search_knobs& knobs, job_pool& pool,
                   const std::function<void(double)>& report) {
    const auto scores_of = [&](std::vector<double> relative,
                               const std::function<void(double)>& shown) {
        for (double& g : relative) g += to_full_scale;
        return gain_scores(samples, parts, relative, settings, periods, knobs, pool, shown);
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

}  // namespace

// The curve's trial starts about the
// levels' gain, one step either side: the curve bends the swing little at the gains the search
// picks, so its best gain lies there or a step or two away, and the trial stays short.
encoding_choice chosen_encoding(std::span<const float> samples,
                                std::span<const frame_energy> frames,
                                const encode_settings& settings, std::int64_t periods,
                                const search_knobs& knobs, job_pool& pool,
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
                                                         periods, knobs, pool, shown)
                                                 .front()};
        return chosen_gain(samples, parts, to_full_scale, std::move(first), tried, periods, knobs,
                           pool, shown);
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

}  // namespace tonerom
