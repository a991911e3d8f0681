// The NSF room, as NSF players meet it: the plan arms every chunk well inside the span in which
// the DMC can take it; a track's bytes rise from level 0, play the stream's bytes as the console
// plays them, and fall back to rest; the real binary's BASE.nsf and BASE.nsfe hold what their
// formats name; and libgme, through its C API, plays every track of both files whole, following
// the recording's own levels window by window, with the files' track count, titles and lengths.
#include "nsf/nsf.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "audio/audio.h"
#include "builtin_player.h"
#include "dmc/facts.h"
#include "hifi_support.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

// ---- The plan and a track's bytes -------------------------------------------------------------

TEST(NsfPlan, EveryChunkIsArmedWellInsideTheSpanTheDmcTakesItIn) {
    const struct {
        std::vector<std::int64_t> played;
        int rate_index;
    } cases[] = {
        {{1}, 15},                     // one chunk, padded to the shortest last one
        {{4081 - 250}, 15},            // the ramps carry it into a second chunk
        {{4081 * 3 - 250 - 520}, 15},  // a last chunk just the shortest
        {{1'000'000}, 15},             // nearly the whole 1 MiB
        {{100'000}, 6},                // the slowest rate the board choice offers
        {{200'000}, 0},                // the slowest of all: chunks of 466 frames
        {{100, 200'000, 7, 50'000}, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.played.size()) + " tracks, first " +
                     std::to_string(c.played[0]) + " at rate " + std::to_string(c.rate_index));
        const nsf_plan plan = plan_nsf(c.played, c.rate_index);
        ASSERT_EQ(plan.tracks.size(), c.played.size());
        long next_bank = 1;
        for (int t = 0; t < std::ssize(plan.tracks); ++t) {
            const nsf_track_plan& track = plan.tracks[static_cast<std::size_t>(t)];
            std::int64_t length = 0;
            for (int n = track.first_chunk; n <= track.last_chunk; ++n) {
                const nsf_chunk& chunk = plan.chunks[static_cast<std::size_t>(n)];
                EXPECT_EQ(chunk.bank, next_bank++);
                EXPECT_TRUE(n == track.last_chunk || chunk.length_value == 255);
                length += 16 * std::int64_t{chunk.length_value} + 1;
            }
            EXPECT_EQ(length,
                      track_byte_count(c.played[static_cast<std::size_t>(t)], c.rate_index));
            EXPECT_GE(16 * plan.chunks[static_cast<std::size_t>(track.last_chunk)].length_value + 1,
                      nsf_shortest_last_chunk);
            // Each arming, and the silent byte's after the last chunk, more than a frame from
            // either end of its span: a PLAY rate a frame off over the whole track still holds.
            for (int n = 1; n <= track.last_chunk - track.first_chunk + 1; ++n) {
                const arming_times times = arming_of(plan, t, n);
                EXPECT_GT(times.at - times.from, nsf_frame_cycles) << "chunk " << n;
                EXPECT_GT(times.to - times.at, nsf_frame_cycles) << "chunk " << n;
            }
        }
        EXPECT_EQ(plan.banks, next_bank);
    }
}

// The level after each bit of `bytes` from `level`.
std::vector<int> levels_of(const bytes& played, int level) {
    std::vector<int> levels;
    for (const std::uint8_t byte : played)
        for (int bit = 0; bit < 8; ++bit)
            levels.push_back(level = next_level(level, (byte >> bit) & 1));
    return levels;
}

TEST(NsfPlan, ATrackRisesFromRestPlaysTheStreamsBytesAndFallsBackToRest) {
    for (const int rate : {15, 12, 6, 0}) {
        for (const int end_level : {64, 124, 4, 0}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", ending on " +
                         std::to_string(end_level));
            // Bytes that wander, then fall to 0 and climb to `end_level` 4 a byte.
            bytes played = test::audio_like_samples(3000, static_cast<std::uint32_t>(rate));
            played.insert(played.end(), 10, 0x00);
            played.insert(played.end(), static_cast<std::size_t>(end_level / 4), 0x57);
            ASSERT_EQ(levels_of(played, player_start_level).back(), end_level);
            const bytes track = track_bytes(played, rate);
            ASSERT_EQ(std::ssize(track), track_byte_count(std::ssize(played), rate));
            const auto at = std::search(track.begin(), track.end(), played.begin(), played.end());
            ASSERT_NE(at, track.end());
            const std::size_t rise = static_cast<std::size_t>(at - track.begin());
            const std::vector<int> levels = levels_of(track, 0);
            const double byte_seconds = 8 / dmc_rate_hz(rate);
            // Gently: at least 30 ms up to the start level, which the stream's bytes start from.
            EXPECT_GE(static_cast<double>(rise) * byte_seconds, nsf_ramp_seconds - 1e-9);
            EXPECT_EQ(levels[8 * rise - 1], player_start_level);
            const std::size_t fall = rise + played.size();
            EXPECT_EQ(levels[8 * fall - 1], end_level);
            // Back at rest within the fall's time, never overshooting, and silent from there on.
            const std::size_t rest =
                fall + static_cast<std::size_t>(
                           std::ceil(std::max(nsf_ramp_seconds, 32 * byte_seconds) / byte_seconds));
            ASSERT_LE(8 * rest, levels.size());
            EXPECT_TRUE(std::all_of(levels.begin() + 8 * static_cast<long>(fall),
                                    levels.begin() + 8 * static_cast<long>(rest),
                                    [&](int l) { return l <= end_level + 2; }));
            EXPECT_TRUE(std::all_of(levels.begin() + 8 * static_cast<long>(rest), levels.end(),
                                    [](int l) { return l == 0; }));
            // No step of more than 8 levels in a millisecond on the way up or down.
            const std::size_t ms = static_cast<std::size_t>(dmc_rate_hz(rate) / 1000) + 1;
            for (const auto& [from, to] :
                 {std::pair{std::size_t{0}, 8 * rise}, std::pair{8 * fall, 8 * rest}})
                for (std::size_t i = from; i + ms < to; ++i)
                    ASSERT_LE(std::abs(levels[i + ms] - levels[i]), 8) << "at period " << i;
        }
    }
}

// ---- The files, as the real binary writes them ------------------------------------------------

std::uint32_t le(const bytes& data, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | data[at + static_cast<std::size_t>(i)];
    return value;
}

std::string text_at(const bytes& data, std::size_t at, std::size_t most) {
    std::string text;
    for (std::size_t i = at; i < at + most && data[i] != 0; ++i) text += static_cast<char>(data[i]);
    return text;
}

// An NSFe file's chunks, in order: id and data.
std::vector<std::pair<std::string, bytes>> chunks_of(const bytes& file) {
    std::vector<std::pair<std::string, bytes>> chunks;
    for (std::size_t at = 4; at + 8 <= file.size();) {
        const std::size_t length = le(file, at, 4);
        const std::string id(file.begin() + static_cast<long>(at) + 4,
                             file.begin() + static_cast<long>(at) + 8);
        if (at + 8 + length > file.size()) break;
        chunks.emplace_back(id, bytes(file.begin() + static_cast<long>(at) + 8,
                                      file.begin() + static_cast<long>(at + 8 + length)));
        at += 8 + length;
    }
    return chunks;
}

std::vector<std::string> texts_of(const bytes& data) {
    std::vector<std::string> texts(1);
    for (const std::uint8_t c : data)
        if (c == 0)
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(c);
    texts.pop_back();
    return texts;
}

// A set of recordings made by sox, each with something to follow: noise shaped by a tremolo,
// a sweep over it, a pluck.
class NsfFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        sox("-n -r 22050 -b 16 -c 1 a.wav synth 1.5 brownnoise tremolo 3 90 vol 0.7");
        sox("-n -r 44100 -b 16 -c 2 Bee.wav synth 4.2 sine 200-3000 brownnoise vol 0.4");
        sox("-n -r 8000 -b 16 -c 1 c.wav synth 0.4 pluck C3 vol 0.8");
    }
    void sox(const std::string& arguments) { test::run_sox(dir.path(), arguments); }
    test::process_result run(const std::vector<std::string>& arguments) {
        return test::run_tool(dir.path(), arguments, true);
    }
    test::scratch_dir dir;
};

TEST_F(NsfFiles, TheHeaderAndTheChunksSayWhatTheFormatsName) {
    const auto result = run({"--nsf", "--artist", "A. Person", "--copyright",
                             "2027 Somebody with a name far too long for the field", "-o", "set",
                             "a.wav", "Bee.wav", "c.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const bytes nsf = test::read_file(dir / "set.nsf"), nsfe = test::read_file(dir / "set.nsfe");
    ASSERT_GE(nsf.size(), 0x80u + 4096);
    EXPECT_EQ(std::string(nsf.begin(), nsf.begin() + 5), "NESM\x1A");
    EXPECT_EQ(nsf[0x05], 1);  // NSF 1
    EXPECT_EQ(nsf[0x06], 3);  // tracks
    EXPECT_EQ(nsf[0x07], 1);  // the first, from 1
    EXPECT_EQ(le(nsf, 0x08, 2), nsf_load_address);
    EXPECT_EQ(le(nsf, 0x0A, 2), nsf_init_address);
    EXPECT_EQ(le(nsf, 0x0C, 2), nsf_play_address);
    EXPECT_EQ(text_at(nsf, 0x0E, 32), "set");
    EXPECT_EQ(text_at(nsf, 0x2E, 32), "A. Person");
    EXPECT_EQ(text_at(nsf, 0x4E, 32), "2027 Somebody with a name far t");  // 31 bytes and a 0
    EXPECT_EQ(le(nsf, 0x6E, 2), 16639u);
    const bytes banks(nsf.begin() + 0x70, nsf.begin() + 0x78);
    EXPECT_TRUE(std::any_of(banks.begin(), banks.end(), [](int b) { return b != 0; }));
    EXPECT_EQ(banks[0], 0);   // the player at $8000
    EXPECT_EQ(banks[6], 0);   // and its silent byte at $E000
    EXPECT_EQ(nsf[0x7A], 0);  // NTSC
    EXPECT_EQ(nsf[0x7B], 0);  // no expansion chips
    EXPECT_EQ(le(nsf, 0x7C, 4), 0u);
    const bytes data(nsf.begin() + 0x80, nsf.end());
    EXPECT_EQ(data.size() % 4096, 0u);
    EXPECT_LE(data.size(), 256u * 4096);
    const auto player = builtin_nsf_player();
    EXPECT_TRUE(std::equal(player.begin(), player.end(), data.begin()));
    EXPECT_EQ(data[0], 0);  // the silent byte

    ASSERT_EQ(std::string(nsfe.begin(), nsfe.begin() + 4), "NSFE");
    const auto chunks = chunks_of(nsfe);
    std::vector<std::string> ids;
    std::map<std::string, bytes> by_id;
    std::size_t length = 4;
    for (const auto& [id, body] : chunks) {
        ids.push_back(id);
        by_id[id] = body;
        length += 8 + body.size();
    }
    EXPECT_EQ(length, nsfe.size());
    EXPECT_EQ(ids,
              (std::vector<std::string>{"INFO", "BANK", "auth", "tlbl", "time", "DATA", "NEND"}));
    const bytes& info = by_id["INFO"];
    ASSERT_GE(info.size(), 9u);
    EXPECT_EQ(le(info, 0, 2), nsf_load_address);
    EXPECT_EQ(le(info, 2, 2), nsf_init_address);
    EXPECT_EQ(le(info, 4, 2), nsf_play_address);
    EXPECT_EQ(info[6], 0);  // NTSC
    EXPECT_EQ(info[7], 0);  // no expansion chips
    EXPECT_EQ(info[8], 3);
    if (info.size() > 9) {
        EXPECT_EQ(info[9], 0);  // the first track, from 0
    }
    EXPECT_EQ(by_id["BANK"], banks);
    EXPECT_EQ(texts_of(by_id["auth"]),
              (std::vector<std::string>{"set", "A. Person",
                                        "2027 Somebody with a name far too long for the field",
                                        "tonerom"}));
    EXPECT_EQ(texts_of(by_id["tlbl"]), (std::vector<std::string>{"a", "Bee", "c"}));
    ASSERT_EQ(by_id["time"].size(), 12u);
    const double seconds[] = {1.5, 4.2, 0.4};
    for (std::size_t t = 0; t < 3; ++t) {
        // The recording's length and the two ramps, within the stream's own rounding.
        const double ms = le(by_id["time"], 4 * t, 4);
        EXPECT_NEAR(ms, 1000 * seconds[t] + 2000 * nsf_ramp_seconds, 5) << "track " << t;
    }
    EXPECT_EQ(by_id["DATA"], data);
    EXPECT_TRUE(by_id["NEND"].empty());

    EXPECT_NE(result.output.find("NSF:      set.nsf and set.nsfe: 3 tracks, "), std::string::npos)
        << result.output;
}

TEST_F(NsfFiles, MisuseAndSetsTooLongAreRefusedWithNothingWritten) {
    sox("-n -r 8000 -b 8 -c 1 short.wav synth 3.5 brownnoise");
    std::filesystem::copy_file(dir / "c.wav", dir / "x.nsf");
    std::vector<std::string> sixty_four = {"--nsf", "-o", "set"};
    sixty_four.insert(sixty_four.end(), 64, "short.wav");
    const struct {
        std::vector<std::string> words;
        int status;
        std::string line;
    } cases[] = {
        {{"--artist", "Me", "a.wav"},
         2,
         "tonerom: --artist and --copyright name an NSF's: give --nsf"},
        {{"--copyright", "Me", "a.wav"}, 2, "tonerom: --artist and --copyright name an NSF's"},
        {{"--nsf", "--pcm", "a.wav"},
         2,
         "tonerom: --nsf plays the DMC's streams, not --pcm's levels"},
        // 224 s, which a mapper-17 image holds, but 64 tracks take whole banks each: the 64th
        // is the one too many.
        {sixty_four, 1,
         "tonerom: short.wav, with the 63 recordings before it in the set of 64: too long for an "
         "NSF: 224.0 s in 64 tracks take "},
        {{"--nsf", "-o", "x", "x.nsf"},
         1,
         "tonerom: x.nsf: the output x.nsf would replace the input x.nsf; choose another name\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto result = run(c.words);
        EXPECT_EQ(result.status, c.status) << result.errors;
        EXPECT_TRUE(result.errors.starts_with(c.line)) << result.errors;
        for (const char* name : {"set.nsf", "set.nsfe", "set.nes", "a.nes", "x.nes", "x.nsfe"})
            EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
}

// ---- libgme plays them ----------------------------------------------------------------------

// What libgme plays of track `track` of `file` for `seconds`, mono (its channels are the same),
// with its equalizer flat: no treble cut, no bass cut to speak of.
std::vector<float> gme_play_track(const std::filesystem::path& file, int track, double seconds) {
    Music_Emu* emu = nullptr;
    const gme_err_t opened = gme_open_file(file.c_str(), &emu, preview_rate);
    EXPECT_EQ(opened, nullptr) << opened;
    if (opened) return {};
    gme_equalizer_t flat{};
    flat.treble = 0;
    flat.bass = 1;
    gme_set_equalizer(emu, &flat);
    EXPECT_EQ(gme_start_track(emu, track), nullptr);
    std::vector<short> stereo(2 * static_cast<std::size_t>(seconds * preview_rate));
    EXPECT_EQ(gme_play(emu, static_cast<int>(stereo.size()), stereo.data()), nullptr);
    gme_delete(emu);
    std::vector<float> mono;
    for (std::size_t i = 0; i < stereo.size(); i += 2) mono.push_back(stereo[i] / 32768.0f);
    return mono;
}

struct gme_track {
    std::string title;
    int length_ms = -1;
};

// The tracks libgme finds in `file`: how many, and their titles and lengths.
std::vector<gme_track> gme_tracks(const std::filesystem::path& file) {
    Music_Emu* emu = nullptr;
    if (gme_open_file(file.c_str(), &emu, preview_rate)) return {};
    std::vector<gme_track> tracks;
    for (int t = 0; t < gme_track_count(emu); ++t) {
        gme_info_t* info = nullptr;
        if (gme_track_info(emu, &info, t)) break;
        tracks.push_back({info->song, info->length});
        gme_free_info(info);
    }
    gme_delete(emu);
    return tracks;
}

// The correlation of `a` and `b` over `count` samples from each, their means removed.
double correlation(const float* a, const float* b, std::size_t count) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < count; ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(count), mb /= static_cast<double>(count);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = a[i] - ma, y = b[i] - mb;
        ab += x * y, aa += x * x, bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// `samples` through a first-order high-pass at `hz`: what the ramps leave of the level after the
// player's high-pass is a slow slope, not the recording.
std::vector<float> high_passed(const std::vector<float>& samples, double hz) {
    const double k = 1 / (1 + 2 * std::numbers::pi * hz / preview_rate);
    std::vector<float> out(samples.size());
    double y = 0, last = samples.empty() ? 0 : samples[0];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        y = k * (y + samples[i] - last);
        last = samples[i];
        out[i] = static_cast<float>(y);
    }
    return out;
}

constexpr std::size_t window = preview_rate / 20;  // 50 ms

struct following {
    std::size_t windows = 0;    // of the expected sound, all followed
    double worst = 1;           // the lowest correlation of one
    std::size_t worst_at = 0;   // its first sample
    long worst_jump = 0;        // the largest change of lag from one window to the next
    std::size_t start_lag = 0;  // where the expected sound starts in the played one
    double stretch = 1;         // the played sound's length against the expected one's
    std::string fault;
};

// How `played` (at 48 kHz) follows `expected` (the levels' sound at 48 kHz) window by window:
// the start found once, then each window sought near where the one before it was found. A gap
// or a byte played twice is a jump of 8 DMC periods; the lag's slope over the whole sound is how
// far the player's clock is off.
following follow(const std::vector<float>& played_sound, const std::vector<float>& expected_sound) {
    following f;
    const std::vector<float> played = high_passed(played_sound, 40);
    const std::vector<float> expected = high_passed(expected_sound, 40);
    const std::size_t search = preview_rate / 5;  // the rise and libgme's start: under 200 ms
    double best = -2;
    if (expected.size() < 4 * window || played.size() < search + expected.size()) {
        f.fault = "too short to follow";
        return f;
    }
    for (std::size_t lag = 0; lag < search; ++lag) {
        const double c = correlation(&played[lag], &expected[window], 2 * window);
        if (c > best) best = c, f.start_lag = lag;
    }
    f.start_lag = f.start_lag >= window ? f.start_lag - window : 0;
    constexpr long slack = 16;
    long lag = static_cast<long>(f.start_lag), first_lag = lag;
    std::size_t s = window;
    // From the second window: the first still holds what the high-pass leaves of the rise.
    for (; s + window <= expected.size(); s += window) {
        double found = -2;
        long found_lag = lag;
        for (long d = -slack; d <= slack; ++d) {
            const long at = static_cast<long>(s) + lag + d;
            if (at < 0 || static_cast<std::size_t>(at) + window > played.size()) continue;
            const double c =
                correlation(&played[static_cast<std::size_t>(at)], &expected[s], window);
            if (c > found) found = c, found_lag = lag + d;
        }
        if (f.windows == 0) first_lag = found_lag;
        if (f.windows > 0 && std::abs(found_lag - lag) > std::abs(f.worst_jump))
            f.worst_jump = found_lag - lag;
        ++f.windows;
        if (found < f.worst) f.worst = found, f.worst_at = s;
        lag = found_lag;
    }
    f.stretch = 1 + static_cast<double>(lag - first_lag) / static_cast<double>(s - 2 * window);
    return f;
}

// The sound of `levels` at the DMC rate as the tool's previews make it, at 48 kHz.
std::vector<float> sound_of(const std::vector<std::uint8_t>& levels, int rate_index) {
    std::vector<float> samples;
    for (const std::uint8_t l : levels) samples.push_back((l - 64) / 64.0f);
    return resample(samples, dmc_rate_hz(rate_index), preview_rate, [](double) {});
}

// Each of the `count` recordings of a run's image as its levels: the set's table, or the one
// parameter block.
std::vector<std::vector<std::uint8_t>> image_levels(const std::filesystem::path& dir,
                                                    const std::string& base, std::size_t count) {
    const bytes image = test::read_file(dir / (base + ".nes"));
    const bytes area = test::read_file(dir / (base + ".snd"));
    const auto prg = [&image](std::int64_t offset) { return image[header_bytes + offset]; };
    std::vector<std::vector<std::uint8_t>> levels;
    const bool menu = count > 1;
    for (int i = 0; i < static_cast<int>(count); ++i) {
        std::int64_t start = 0;
        std::uint16_t q = static_cast<std::uint16_t>(prg(parameter_block_offset) << 8 |
                                                     prg(parameter_block_offset + 1));
        if (menu) {
            start = 8192 * prg(menu_bank_offset + i) + 64 * prg(menu_unit_offset + i) -
                    delta_stream_offset;
            q = static_cast<std::uint16_t>(prg(menu_q_high_offset + i) << 8 |
                                           prg(menu_q_low_offset + i));
        }
        const bytes stream(area.begin() + start, area.begin() + start + 16 * q + 1);
        levels.push_back(played_levels(stream, q, start));
    }
    return levels;
}

// Every track of both files played whole by libgme follows its recording's levels, and then
// rests; the .nsfe names each and says how long it is.
void expect_played_whole(const std::filesystem::path& dir, const std::string& base,
                         const std::vector<std::string>& titles) {
    const auto levels = image_levels(dir, base, titles.size());
    ASSERT_EQ(levels.size(), titles.size());
    const auto named = gme_tracks(dir / (base + ".nsfe"));
    ASSERT_EQ(named.size(), titles.size());
    EXPECT_EQ(gme_tracks(dir / (base + ".nsf")).size(), titles.size());
    for (const char* kind : {".nsf", ".nsfe"}) {
        for (std::size_t t = 0; t < titles.size(); ++t) {
            SCOPED_TRACE(std::string(kind) + " track " + std::to_string(t + 1));
            EXPECT_EQ(named[t].title, titles[t]);
            const double seconds = static_cast<double>(levels[t].size()) / dmc_rate_hz(15);
            EXPECT_NEAR(named[t].length_ms, 1000 * seconds + 2000 * nsf_ramp_seconds, 2);
            const std::vector<float> played = gme_play_track(
                dir / (base + kind), static_cast<int>(t), named[t].length_ms / 1000.0 + 0.5);
            const std::vector<float> expected = sound_of(levels[t], 15);
            const following f = follow(played, expected);
            ASSERT_TRUE(f.fault.empty()) << f.fault;
            EXPECT_GE(f.worst, 0.9) << f.windows << " windows, worst from " << f.worst_at;
            // A gap, or a byte played twice, is 8 DMC periods: 11.6 samples.
            EXPECT_LE(std::abs(f.worst_jump), 3) << f.windows << " windows";
            // At its pitch: libgme's output runs about 220 ppm long.
            EXPECT_NEAR(f.stretch, 1 + 220e-6, 50e-6) << f.windows << " windows";
            // The whole recording, then rest: after its end and the fall nothing sounds, but for
            // the slow return of libgme's high-pass to 0.
            const std::size_t end =
                f.start_lag +
                static_cast<std::size_t>(static_cast<double>(expected.size()) * f.stretch);
            const std::size_t rest =
                end + static_cast<std::size_t>(2 * nsf_ramp_seconds * preview_rate);
            ASSERT_LT(rest, played.size());
            float step = 0;
            for (std::size_t i = rest; i + 1 < played.size(); ++i)
                step = std::max(step, std::abs(played[i + 1] - played[i]));
            EXPECT_LT(step, 0.001) << "after the end";
        }
    }
}

TEST_F(NsfFiles, LibgmePlaysEveryTrackOfBothFilesWholeAndGapless) {
    const auto result = run({"--nsf", "-o", "set", "a.wav", "Bee.wav", "c.wav"});
    ASSERT_EQ(result.status, 0) << result.errors;
    expect_played_whole(dir.path(), "set", {"a", "Bee", "c"});
}

TEST_F(NsfFiles, LibgmePlaysASongOfThreeMinutesWholeAndGapless) {
    sox("-n -r 44100 -b 16 -c 2 song.flac synth 180 brownnoise sine 110-880 tremolo 2 60 vol 0.5");
    const auto result = run({"--nsf", "--title", "A Song", "song.flac"});
    ASSERT_EQ(result.status, 0) << result.errors;
    expect_played_whole(dir.path(), "song", {"A Song"});
}

}  // namespace
}  // namespace tonerom
