// The weighting that follows the material. A stretch sounds like speech when its 20 ms frames
// pause (the quietest tenth at least 30 dB under the loudest tenth) and alternate between voiced
// frames, with 5-10 kHz at least 20 dB under 100 Hz-5 kHz, and fricatives, with it within 10 dB
// and at least 6 dB under the loudest frame: at least 30 % and 5 % of the frames within 30 dB of
// the loudest. Songs keep sounding without such pauses; drums, tones and effects lack one of the
// two kinds of frame. A word with no fricative ("go", "ready") is told by its voice instead: 10
// such frames at least but no more than 2/3 of them all (a word between pauses, where music
// keeps sounding), most of them voiced, with formants (1-5 kHz within 25 dB of the whole) that
// move (the share in 1-5 kHz changing by 1.6 dB a frame on average, where a ringing phone's
// warble moves it by 1.1), and periodic as one voice is: half the frames at 0.9 or more at a
// voice's pitch (several instruments together lie about 0.75), yet the least periodic tenth
// between 0.6 and 0.97 (a synthesised tone or a pluck stays above). A word with no pause about
// it and nothing above 4 kHz (a telephone's) is told by its pitch, which glides from frame to
// frame where an instrument's holds or leaps to the next note. Whatever else it shows, a sound
// whose pitch holds (a bell, a chime, a held note) is not speech. A kick or a tom lacks the
// formants, a chime or a beep moves too little. Speech is heard in the speech band, and the
// search serves it best with the noise moved above 5 kHz; every other sound is heard up to
// 10 kHz and beyond, where that moved noise is a hiss over the whole song.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "encode/encode.h"
#include "fidelity/fidelity.h"

namespace tonerom {

namespace {

// The frames are worked out in pieces side by side, each filter run in from this many samples
// before its piece (a 4th-order high-pass at 100 Hz has forgotten them by then).
constexpr std::size_t piece_periods = std::size_t{1} << 18;
constexpr std::size_t run_in = std::size_t{1} << 13;

// A 4th-order band-pass run forward, sample by sample; default-made, an empty band that passes
// nothing.
struct band_filter {
    std::array<biquad, 4> sections{};
    std::array<double, 8> z{};
    int count = 0;  // sections in use

    band_filter(const band& b, double rate_hz) {
        const auto high = butterworth(b.low_hz, rate_hz, true);
        const auto low = butterworth(b.high_hz, rate_hz, false);
        sections = {high[0], high[1], low[0], low[1]};
        count = 4;
    }
    band_filter() = default;

    double operator()(double v) {
        for (int s = 0; s < count; ++s) {
            const auto at = static_cast<std::size_t>(s);
            v = sections[at].step(v, z[2 * at], z[2 * at + 1]);
        }
        return count ? v : 0.0;
    }
};

double level_db(const frame_energy& f) {
    return 10 * std::log10(f.low + f.high + 1e-20);
}

// How periodic `x`, samples at `rate_hz`, is at a pitch of 70 to 400 Hz: the highest
// normalised autocorrelation, and the pitch, in Hz, of the shortest lag within 0.05 of it (a
// tone's multiples of its period correlate nearly as well), its peak found between samples.
struct pitch_figures {
    double periodicity = 0, pitch_hz = 0;
};

pitch_figures periodicity(std::span<const double> x, double rate_hz) {
    const auto shortest = std::max<std::size_t>(1, static_cast<std::size_t>(rate_hz / 400));
    const auto longest = static_cast<std::size_t>(rate_hz / 70);
    // energy[k]: of the first k samples, so that each lag's two spans cost nothing more.
    std::vector<double> energy(x.size() + 1, 0.0);
    for (std::size_t k = 0; k < x.size(); ++k) energy[k + 1] = energy[k] + x[k] * x[k];
    // r[lag - shortest + 1]: the correlation at each lag, one more either side for the peak.
    std::vector<double> r;
    for (std::size_t lag = shortest - 1; lag <= longest + 1 && lag < x.size(); ++lag) {
        double cross = 0;
        for (std::size_t k = 0; k + lag < x.size(); ++k) cross += x[k] * x[k + lag];
        const double early = energy[x.size() - lag], late = energy[x.size()] - energy[lag];
        r.push_back(early > 0 && late > 0 ? cross / std::sqrt(early * late) : 0.0);
    }
    if (r.size() < 3) return {};
    const double best = *std::max_element(r.begin() + 1, r.end() - 1);
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
        if (r[i] < best - 0.05 || r[i] < r[i - 1] || r[i] < r[i + 1]) continue;
        const double curve = r[i - 1] - 2 * r[i] + r[i + 1];
        const double shift = curve < 0 ? 0.5 * (r[i - 1] - r[i + 1]) / curve : 0.0;
        const double lag = static_cast<double>(shortest + i - 1) + shift;
        return {best, rate_hz / lag};
    }
    return {best, 0};
}

}  // namespace

std::size_t frame_periods(double rate_hz) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.02 * rate_hz)));
}

std::vector<frame_energy> frame_energies(std::span<const float> samples, double rate_hz,
                                         job_pool& pool) {
    const std::size_t frame = frame_periods(rate_hz);
    const std::size_t frames = samples.size() / frame;
    std::vector<frame_energy> out(frames);
    // A rate that cannot hold 5 kHz and more leaves the high band empty.
    const double top = std::min(10000.0, 0.45 * rate_hz);
    const bool has_high = top > 5500;
    // The pitch is looked for in every n-th sample of the 100 Hz-5 kHz signal, as few as still
    // hold that band: every third at 33 kHz, a ninth of the work.
    const double voice_top = std::min(5000.0, top);
    const auto decimation =
        std::max<std::size_t>(1, static_cast<std::size_t>(rate_hz / (2 * voice_top)));
    const std::size_t piece_frames = std::max<std::size_t>(1, piece_periods / frame);
    pool.run(
        (frames + piece_frames - 1) / piece_frames,
        [&](std::size_t piece) {
            band_filter low(band{100, voice_top}, rate_hz);
            band_filter upper(band{1000, voice_top}, rate_hz);
            band_filter high = has_high ? band_filter(band{5000, top}, rate_hz) : band_filter();
            const std::size_t first = piece * piece_frames;
            const std::size_t end = std::min(frames, first + piece_frames);
            for (std::size_t k = first * frame > run_in ? first * frame - run_in : 0;
                 k < first * frame; ++k) {
                low(samples[k]);
                upper(samples[k]);
                high(samples[k]);
            }
            std::vector<double> voice;
            for (std::size_t f = first; f < end; ++f) {
                double l = 0, u = 0, h = 0;
                voice.clear();
                for (std::size_t k = f * frame; k < (f + 1) * frame; ++k) {
                    const double a = low(samples[k]), b = high(samples[k]);
                    const double c = upper(samples[k]);
                    l += a * a;
                    u += c * c;
                    h += b * b;
                    if (k % decimation == 0) voice.push_back(a);
                }
                const pitch_figures p = periodicity(voice, rate_hz / decimation);
                out[f] = {l, h, u, p.periodicity, p.pitch_hz};
            }
        },
        {});
    return out;
}

namespace {

// What the frames within 30 dB of the loudest ("active") hold, counted in one pass.
struct frame_counts {
    std::size_t frames = 0, active = 0, voiced = 0, fricative = 0, formants = 0;
    std::size_t moves = 0;
    double moved_db = 0;  // the share in 1-5 kHz, changed from frame to frame, summed
    double pause_db = 0;  // the loudest tenth over the quietest tenth
    std::vector<double> periodic;
    // Pairs of neighbouring active frames each periodic at a pitch (0.8 or more), by how far the
    // pitch moved between them: under 1 % (held), up to 30 % of an octave (glides), or more.
    std::size_t pitch_pairs = 0, held = 0, glides = 0, jumps = 0;
};

double tenth_db(std::vector<double> levels, std::size_t k) {
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(k), levels.end());
    return levels[k];
}

// The periodicity below which `share` of `periodic` lies.
double periodic_at(std::vector<double> periodic, double share) {
    const auto k = static_cast<std::size_t>(share * static_cast<double>(periodic.size()));
    std::nth_element(periodic.begin(), periodic.begin() + static_cast<std::ptrdiff_t>(k),
                     periodic.end());
    return periodic[k];
}

void count_pitch(const frame_energy& f, double& last_hz, frame_counts& c) {
    if (f.periodicity < 0.8 || f.pitch_hz <= 0) {
        last_hz = 0;
        return;
    }
    if (last_hz > 0) {
        const double moved = std::abs(std::log(f.pitch_hz / last_hz));
        ++c.pitch_pairs;
        c.held += moved < 0.01;
        c.glides += moved >= 0.01 && moved < 0.08;
        c.jumps += moved >= 0.08;
    }
    last_hz = f.pitch_hz;
}

frame_counts counted(std::span<const frame_energy> frames) {
    frame_counts c;
    c.frames = frames.size();
    std::vector<double> levels;
    for (const frame_energy& f : frames) levels.push_back(level_db(f));
    c.pause_db = tenth_db(levels, levels.size() * 9 / 10) - tenth_db(levels, levels.size() / 10);
    const double loudest = *std::max_element(levels.begin(), levels.end());
    double last_share_db = NAN, last_hz = 0;
    for (const frame_energy& f : frames) {
        const double level = level_db(f);
        if (level < loudest - 30) {
            last_share_db = NAN;
            last_hz = 0;
            continue;
        }
        ++c.active;
        c.voiced += f.high * 100 <= f.low;
        // A fricative is weaker than the vowels about it; the loudest frames of a struck or
        // plucked sound are its noisy attack.
        c.fricative += f.high * 10 >= f.low && level <= loudest - 6;
        c.periodic.push_back(f.periodicity);
        const double share_db = 10 * std::log10((f.upper + 1e-20) / (f.low + 1e-20));
        c.formants += share_db >= -25;
        if (!std::isnan(last_share_db)) {
            c.moved_db += std::abs(share_db - last_share_db);
            ++c.moves;
        }
        last_share_db = share_db;
        count_pitch(f, last_hz, c);
    }
    return c;
}

// A bell, a chime or a held note: its pitch stays where it is from frame to frame.
bool holds_its_pitch(const frame_counts& c) {
    return c.pitch_pairs >= 8 && c.held * 10 >= c.pitch_pairs * 6 &&
           c.glides * 20 <= c.pitch_pairs * 3;
}

// Pauses about voiced frames and fricatives.
bool pauses_and_hisses(const frame_counts& c) {
    return c.pause_db >= 30 && c.voiced * 10 >= c.active * 3 && c.fricative * 20 >= c.active;
}

// A word between pauses, told by formants that move over a voice's unsteady periodicity.
bool voice_between_pauses(const frame_counts& c) {
    if (c.pause_db < 30 || c.voiced * 10 < c.active * 3 || c.active < 10 ||
        c.active * 3 > c.frames * 2 || c.voiced * 2 <= c.active || c.formants * 2 <= c.active ||
        c.moves == 0 || c.moved_db < 1.6 * static_cast<double>(c.moves))
        return false;
    const double least = periodic_at(c.periodic, 0.1);
    return periodic_at(c.periodic, 0.5) >= 0.9 && least >= 0.6 && least <= 0.97;
}

// A voice whose pitch glides, pause or no pause, band-limited or not: a third of the active
// frames or more periodic beside a periodic neighbour, of those pairs nearly half gliding and
// no more than 30 % leaping, most frames voiced with formants, and half of them at 0.88 or more.
bool gliding_voice(const frame_counts& c) {
    return c.pitch_pairs >= 8 && c.pitch_pairs * 3 >= c.active &&
           c.glides * 20 >= c.pitch_pairs * 9 && c.jumps * 10 <= c.pitch_pairs * 3 &&
           c.voiced * 2 >= c.active && c.formants * 2 >= c.active &&
           periodic_at(c.periodic, 0.5) >= 0.88;
}

}  // namespace

bool sounds_like_speech(std::span<const frame_energy> frames) {
    if (frames.size() < 10) return false;
    const frame_counts c = counted(frames);
    if (c.active == 0 || holds_its_pitch(c)) return false;
    return pauses_and_hisses(c) || voice_between_pauses(c) || gliding_voice(c);
}

double stretch_snr_db(std::span<const float> source, std::span<const std::uint8_t> levels,
                      double rate_hz, const band& b, bool heard) {
    band_filter s_filter(b, rate_hz), p_filter(b, rate_hz);
    const auto value = [&](std::size_t k) {
        const double level = levels[std::min(k, levels.size() - 1)];
        return heard ? mixer_output(level) : level;
    };
    if (levels.empty()) return 0;
    // From the first level, so that the filters start at rest.
    const double rest = value(0);
    double ss = 0, sp = 0, pp = 0;
    for (std::size_t k = 0; k < source.size(); ++k) {
        const double s = s_filter(source[k]);
        const double p = p_filter(value(k) - rest);
        ss += s * s;
        sp += s * p;
        pp += p * p;
    }
    const double error = pp > 0 ? ss - sp * sp / pp : ss;
    return error > 0 ? 10 * std::log10(ss / error) : INFINITY;
}

bool speech_at(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
               double rate_hz) {
    const std::size_t frame = frame_periods(rate_hz);
    const std::size_t first = (from > speech_context ? from - speech_context : 0) / frame;
    const std::size_t end = std::min(frames.size(), (from + periods + speech_context) / frame);
    return first < end && sounds_like_speech(frames.subspan(first, end - first));
}

}  // namespace tonerom
