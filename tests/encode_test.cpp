// The hifi encoder (src/encode): the search against every bit sequence, streams that end on their
// start level and play what sounds, the same bytes on any number of threads, and the mixer's
// curve.
#include "encode/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#include "dmc/dmc.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {
namespace {

using bytes = std::vector<std::uint8_t>;

// What the search minimises for a level sequence (one a period, from level 64): the squared
// difference of levels and target, each through the weighting, plus the plain share of the
// difference itself, summed; worked out from outside the search, in doubles.
double weighted_error(std::span<const float> target, std::span<const std::uint8_t> levels,
                      const search_knobs& knobs) {
    const auto s =
        butterworth(held_weighting_hz(knobs.weighting_hz, knobs.rate_hz), knobs.rate_hz, false);
    double z[2][4] = {};  // each sequence's two sections' states
    double total = 0;
    for (std::size_t n = 0; n < std::min(target.size(), levels.size()); ++n) {
        const double in[2] = {levels[n] - 64.0, target[n] - 64.0};
        double out[2];
        for (int k = 0; k < 2; ++k)
            out[k] = s[1].step(s[0].step(in[k], z[k][0], z[k][1]), z[k][2], z[k][3]);
        const double e = out[0] - out[1] + knobs.plain_share * (in[0] - in[1]);
        total += e * e;
    }
    return total;
}

// The DMC playing one bit: a 1 adds 2 to the level, a 0 takes 2 away, a step that would leave
// 0..127 is not taken.
int play(int level, bool bit) {
    if (bit) return level <= 125 ? level + 2 : level;
    return level >= 2 ? level - 2 : level;
}

// The levels of a played order from `level`: each entry's byte (the neutral byte for -1), lowest
// bit first.
bytes played(const std::vector<std::int32_t>& sequence, const bytes& stream,
             int level = player_start_level) {
    bytes levels;
    for (const std::int32_t index : sequence) {
        const std::uint8_t byte =
            index < 0 ? neutral_byte : stream[static_cast<std::size_t>(index)];
        for (int bit = 0; bit < 8; ++bit)
            levels.push_back(static_cast<std::uint8_t>(level = play(level, byte >> bit & 1)));
    }
    return levels;
}

// Every bit sequence the played order allows, walked depth first with the weighted error kept
// as it grows; a branch is given up once it costs more than the best whole sequence found, which
// starts at `bound`. Returns the least cost of a sequence from `level` that ends on it.
class brute_force {
  public:
    brute_force(const std::vector<std::int32_t>& sequence, const std::vector<float>& target,
                const search_knobs& knobs)
        : sequence_(sequence),
          target_(target),
          sections_(butterworth(knobs.weighting_hz, dmc_top_rate_hz, false)),
          plain_(knobs.plain_share) {}

    double least(int level, double bound) {
        best_ = bound;
        end_ = level;
        walk(0, level, {}, 0, 0);
        return best_;
    }

  private:
    struct filter_state {
        double z[2][2][2] = {};  // [level or target][section][delay]
    };

    static double through(const biquad& f, double x, double* z) {
        const double y = f.b0 * x + z[0];
        z[0] = f.b1 * x - f.a1 * y + z[1];
        z[1] = f.b2 * x - f.a2 * y;
        return y;
    }

    void walk(std::size_t period, int level, filter_state state, double cost,
              std::uint64_t history) {
        // A period moves the level by 2 at most.
        if (cost >= best_ || std::abs(level - end_) > 2 * static_cast<int>(target_.size() - period))
            return;
        if (period == target_.size()) {
            if (level == end_) best_ = cost;
            return;
        }
        const std::int32_t index = sequence_[period / 8];
        const bool repeat = index >= 0 && period >= 8 && sequence_[period / 8 - 1] == index;
        for (int bit = 0; bit < 2; ++bit) {
            if (index < 0 && bit != ((neutral_byte >> (period % 8)) & 1)) continue;
            if (repeat && bit != static_cast<int>((history >> 7) & 1)) continue;
            const int next = play(level, bit);
            filter_state s = state;
            const double x[2] = {next - 64.0, target_[period] - 64.0};
            double y[2];
            for (int k = 0; k < 2; ++k)
                y[k] = through(sections_[1], through(sections_[0], x[k], s.z[k][0]), s.z[k][1]);
            const double e = y[0] - y[1] + plain_ * (x[0] - x[1]);
            walk(period + 1, next, s, cost + e * e, history << 1 | bit);
        }
    }

    const std::vector<std::int32_t>& sequence_;
    const std::vector<float>& target_;
    std::array<biquad, 2> sections_;
    double plain_;
    double best_ = 0;
    int end_ = 0;
};

std::vector<std::int32_t> free_bytes(std::size_t count) {
    std::vector<std::int32_t> sequence(count);
    for (std::size_t b = 0; b < count; ++b) sequence[b] = static_cast<std::int32_t>(b);
    return sequence;
}

struct search_case {
    const char* name;
    int level;  // at the start and the end
    std::vector<std::int32_t> sequence;
    std::function<float(std::size_t period)> target;
};

// With paths to spare the search keeps every sequence that could still win, so it must reach
// the least weighted error over all sequences of bits, clamps and end level included.
TEST(Search, FindsTheLeastErrorOfAllBitSequences) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(44, 84);
    std::vector<float> noisy(32);
    for (float& v : noisy) v = noise(random);
    const std::vector<search_case> cases = {
        {"rest", 64, free_bytes(2), [](std::size_t) { return 64.0f; }},
        {"rising then falling", 64, free_bytes(2),
         [](std::size_t p) { return 64.0f + 3.0f * static_cast<float>(p < 8 ? p : 16 - p); }},
        {"a 2 kHz tone", 64, free_bytes(2),
         [](std::size_t p) { return 64 + 12 * std::sin(0.38f * static_cast<float>(p)); }},
        {"noise", 64, free_bytes(2), [&](std::size_t p) { return noisy[p]; }},
        {"played twice, then neutral", 64, {0, 0, -1, 1}, [&](std::size_t p) { return noisy[p]; }},
        // Two steps from a clamp, the rest of the way spent at it: a step that would leave 0 to
        // 127 is not taken.
        {"beyond 0", 4, free_bytes(2), [](std::size_t p) { return p < 10 ? -30.0f : 20.0f; }},
        {"beyond 127", 122, free_bytes(2), [](std::size_t p) { return p < 10 ? 190.0f : 100.0f; }},
        {"at 0, played twice", 2, {0, 0}, [&](std::size_t p) { return noisy[p] - 80; }},
    };
    search_knobs knobs;
    knobs.paths = 4096;
    knobs.paths_per_level = 4096;
    for (const search_case& c : cases) {
        std::vector<float> target(8 * c.sequence.size());
        for (std::size_t p = 0; p < target.size(); ++p) target[p] = c.target(p);
        bytes stream(16, 0);
        search_stream(c.sequence, target, knobs, stream, c.level, c.level);
        const bytes levels = played(c.sequence, stream, c.level);
        EXPECT_EQ(levels.back(), c.level) << c.name;
        const double found = weighted_error(target, levels, knobs);
        // The walk meets the search's own sequence below this bound, unless it costs them apart.
        const double bound = found * 1.001 + 1e-6;
        const double least = brute_force(c.sequence, target, knobs).least(c.level, bound);
        EXPECT_LT(least, bound) << c.name << ": the walk and the search cost sequences apart";
        EXPECT_LE(found, least * 1.0001 + 1e-6) << c.name;
    }
}

// The clamp cases really reach the clamps.
TEST(Search, ReachesBothClamps) {
    search_knobs knobs;
    for (const float far : {-30.0f, 190.0f}) {
        std::vector<float> target(80);
        for (std::size_t p = 0; p < target.size(); ++p) target[p] = p < 44 ? far : 128 - far;
        const auto sequence = free_bytes(10);
        bytes stream(10);
        search_stream(sequence, target, knobs, stream);
        const bytes levels = played(sequence, stream);
        EXPECT_EQ(levels[40], far < 0 ? 0 : 126) << far;
        EXPECT_EQ(levels.back(), player_start_level) << far;
    }
}

std::vector<float> pulse_at(std::size_t length, std::size_t at) {
    std::vector<float> samples(length, 0.0f);
    for (std::size_t k = at; k < at + 48 && k < length; ++k) samples[k] = 0.5f;
    return samples;
}

// The first period from which the played level stands 10 above rest.
std::size_t rise_of(const bytes& levels, std::size_t from) {
    for (std::size_t p = from; p < levels.size(); ++p)
        if (levels[p] >= player_start_level + 10) return p;
    return levels.size();
}

// A click plays when it sounds in the recording: after the bytes the player plays twice at a
// chunk boundary and after a window's neutral byte. Each of those plays 8 periods more than the
// stream holds, so a stream made in file order would play the click 8, 16 or 24 periods late.
TEST(EncodeRecording, PlaysAClickWhenItSounds) {
    const std::size_t window = 8 * (8192 + 3);
    struct click {
        const char* where;
        std::size_t at;
    };
    const click clicks[] = {
        {"before the first boundary", 8 * 3000},   {"after the first boundary", 8 * 4100},
        {"after the second boundary", 8 * 8100},   {"after the neutral byte", window + 8 * 100},
        {"in the next window", window + 8 * 4200},
    };
    for (const encoder_kind kind : {encoder_kind::search, encoder_kind::track})
        for (const click& c : clicks) {
            const std::vector<float> samples = pulse_at(window + 8 * 6000, c.at);
            const encoded_stream out = encode_recording(samples, {kind, 0.0, 0}, nullptr);
            const bytes levels = played_levels(out.bytes, out.q);
            const std::size_t rise = rise_of(levels, c.at - 100);
            EXPECT_GE(rise + 6, c.at) << c.where;
            EXPECT_LE(rise, c.at + 8) << c.where;
        }
    // A stream packed late in a window meets its neutral byte after 64 bytes, its boundaries
    // 4032 and 8064 bytes later: a click after each still plays on time.
    for (const std::size_t at : {8 * 100, 8 * 4200, 8 * 8200}) {
        const std::vector<float> samples = pulse_at(window + 8 * 6000, at);
        encode_settings late{encoder_kind::search, 0.0, 0};
        late.start = 8192 + 8128;
        const encoded_stream out = encode_recording(samples, late, nullptr);
        EXPECT_EQ(out.start, late.start);
        const bytes levels = played_levels(out.bytes, out.q, out.start);
        const std::size_t rise = rise_of(levels, at - 100);
        EXPECT_GE(rise + 6, at) << at;
        EXPECT_LE(rise, at + 8) << at;
    }
}

// Every stream ends on level 64, however its last window ends (on a boundary byte, past it,
// one byte after a neutral one) and however loud the recording is at its end.
// So does a stream packed after another, from any place in its window.
TEST(EncodeRecording, EndsOnTheStartLevel) {
    for (const std::int64_t start : {0, 64, 4032, 8128})
        for (const std::uint16_t q : {512, 513, 700, 768, 1020, 1023})
            for (const encoder_kind kind : {encoder_kind::search, encoder_kind::track})
                for (const float last : {1.0f, -1.0f}) {
                    const auto periods = static_cast<std::size_t>(8 * played_byte_count(q, start));
                    std::vector<float> samples(periods, 0.0f);
                    for (std::size_t k = periods - 2000; k < periods; ++k)
                        samples[k] = last * static_cast<float>(k % 64 < 32);
                    encode_settings settings{kind, 0.0, 0};
                    settings.start = start;
                    const encoded_stream out = encode_recording(samples, settings, nullptr);
                    ASSERT_EQ(out.q, q);
                    EXPECT_EQ(played_levels(out.bytes, q, start).back(), player_start_level)
                        << start << " " << q << " " << static_cast<int>(kind) << " " << last;
                }
}

// What the console plays keeps time with the recording, whatever the encoder: laid out in file
// order, the classic encoder's stream would fall 8 periods further behind at each byte played
// twice or added and score under 3 dB here; the search follows the level far more closely.
// A recording longer than the longest stream of its layout is out of range, not read past: one
// period less is encoded.
TEST(EncodeRecording, ARecordingLongerThanAnyStreamIsAnIllegalCall) {
    const struct {
        stream_layout layout;
        std::int64_t longest;  // periods
    } cases[] = {{stream_layout::fixed_plan, 8 * played_byte_count(65535)},
                 {stream_layout::one_start, 8 * (16 * one_start_most_units + 1)}};
    for (const auto& c : cases) {
        encode_settings settings{encoder_kind::track, 0.0, 1};
        settings.layout = c.layout;
        std::vector<float> samples(static_cast<std::size_t>(c.longest) + 1, 0.0f);
        try {
            encode_recording(samples, settings, nullptr);
            ADD_FAILURE() << "encoded past the longest stream: " << c.longest;
        } catch (const unhandled_error& e) {
            EXPECT_EQ(e.message, "Illegal function call") << c.longest;
        }
        if (c.layout == stream_layout::one_start) {
            samples.pop_back();
            EXPECT_EQ(encode_recording(samples, settings, nullptr).q, one_start_most_units);
        }
    }
}

TEST(EncodeRecording, PlayedFidelityScoresThePlayback) {
    std::vector<float> samples(3 * 8 * 8195);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.5f * std::sin(0.13f * static_cast<float>(k)) *
                     std::sin(0.0007f * static_cast<float>(k));
    const auto search = encode_recording(samples, {encoder_kind::search, {}, 0}, nullptr);
    const auto classic = encode_recording(samples, {encoder_kind::classic, {}, 0}, nullptr);
    const auto figure = [&](const encoded_stream& s) {
        return played_fidelity(samples, s, dmc_top_rate_hz, speech_band).band_snr_db;
    };
    EXPECT_GT(figure(search), 15);
    EXPECT_GT(figure(classic), 6);
    EXPECT_GT(figure(search), figure(classic) + 3);
}

// The shortest streams: one byte, or one chunk, with the gain still chosen.
TEST(EncodeRecording, TinyRecordings) {
    for (const std::size_t length : {0, 1, 8, 9, 200})
        for (const encoder_kind kind : {encoder_kind::search, encoder_kind::track}) {
            const std::vector<float> samples(length, 0.7f);
            const encoded_stream out = encode_recording(samples, {kind, {}, 0}, nullptr);
            EXPECT_EQ(out.bytes.size(), 16 * std::size_t{out.q} + 1) << length;
            EXPECT_GE(8 * played_byte_count(out.q), static_cast<std::int64_t>(length)) << length;
            EXPECT_EQ(played_levels(out.bytes, out.q).back(), player_start_level) << length;
        }
}

// Stretches and gain excerpts are cut by the recording alone, and so is the choice of the
// mixer's curve (which this loud noise takes).
TEST(EncodeRecording, SameBytesOnAnyNumberOfThreads) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0, 0.2f);
    std::vector<float> samples(3 * 8 * 8195 + 5000);
    float smooth = 0;
    for (float& v : samples) v = smooth = 0.95f * smooth + 0.3f * noise(random);
    for (const bool deciding : {false, true}) {
        encode_settings settings{encoder_kind::search, {}, 1};
        settings.mixer_if_better = deciding;
        const encoded_stream one = encode_recording(samples, settings, nullptr);
        EXPECT_EQ(one.through_mixer, deciding);
        for (const unsigned threads : {2u, 5u, 0u}) {
            settings.threads = threads;
            const encoded_stream many = encode_recording(samples, settings, nullptr);
            EXPECT_EQ(many.bytes, one.bytes) << threads;
            EXPECT_EQ(many.gain_db, one.gain_db) << threads;
            EXPECT_EQ(many.weightings_hz, one.weightings_hz) << threads;
            EXPECT_EQ(many.through_mixer, one.through_mixer) << threads;
        }
    }
}

// Progress reaches the caller on its own thread, rising to 1, while other threads search.
TEST(EncodeRecording, ReportsProgressOnTheCallingThread) {
    const std::vector<float> samples(2 * 8 * 8195, 0.1f);
    const auto caller = std::this_thread::get_id();
    std::vector<double> seen;
    bool elsewhere = false;
    encode_recording(samples, {encoder_kind::search, {}, 4}, [&](double share) {
        seen.push_back(share);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    EXPECT_FALSE(elsewhere);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

// The classic choice is the classic encoder over the samples taken to 8 bits, -1 to 0 and +1
// to 255; a stream of one chunk is played in the order it is stored.
TEST(EncodeRecording, ClassicIsTheClassicEncoderOverEightBitSamples) {
    std::vector<float> samples(8 * 400);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = std::sin(0.05f * static_cast<float>(k));
    const encoded_stream out = encode_recording(samples, {encoder_kind::classic, {}, 0}, nullptr);
    bytes eight(8 * out.bytes.size() + 1, 128);
    for (std::size_t k = 0; k < samples.size(); ++k)
        eight[k + 1] = static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * samples[k]));
    eight[0] = eight[1];
    bytes expected(out.bytes.size());
    delta_encoder().encode_buffer(eight, expected.data());
    EXPECT_EQ(out.bytes, expected);
    EXPECT_EQ(out.gain_db, 0.0);
}

// Slope overload: a tone whose slope passes 2 levels a period at the gain used.
TEST(EncodeRecording, OverloadShareFollowsTheSlope) {
    struct tone {
        float step;  // radians a period
        double gain_db;
        double least, most;
    };
    // Over a byte, 63 sin(step k) moves 126 sin(4 step) |cos| levels against the DMC's 16: never
    // at step 0.01; at 0.1, whenever |cos| > 0.326, which is 79% of the time; at -20 dB, never.
    const tone tones[] = {{0.01f, 0, 0, 0}, {0.1f, 0, 0.76, 0.82}, {0.1f, -20, 0, 0}};
    for (const tone& t : tones) {
        std::vector<float> samples(20000);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = std::sin(t.step * static_cast<float>(k));
        const encoded_stream out =
            encode_recording(samples, {encoder_kind::track, t.gain_db, 0}, nullptr);
        EXPECT_EQ(out.gain_db, t.gain_db);
        EXPECT_GE(out.overload_share, t.least) << t.step << " " << t.gain_db;
        EXPECT_LE(out.overload_share, t.most) << t.step << " " << t.gain_db;
    }
}

// The console's output for a level with the DMC alone, as the hardware documentation gives it.
double documented_output(int level) {
    return level == 0 ? 0 : 159.79 / (100 + 22638.0 / level);
}

TEST(Mixer, FollowsTheConsolesCurveAndUndoesIt) {
    for (int level = 0; level <= 127; ++level)
        EXPECT_NEAR(mixer_output(level), documented_output(level), 1e-9) << level;
    // The steps shrink as the level rises: at 127 to under half of those near 0.
    EXPECT_LT(mixer_output(127) - mixer_output(125), 0.5 * (mixer_output(2) - mixer_output(0)));
    for (const double level : {-20.0, -0.5, 0.0, 0.25, 1.0, 31.5, 64.0, 126.9, 127.0, 150.0})
        EXPECT_NEAR(mixer_level(mixer_output(level)), level, 1e-6) << level;
}

}  // namespace
}  // namespace tonerom
