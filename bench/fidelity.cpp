// How good the hifi encoders sound and how fast the search runs: for each file of material made
// or shipped by others (espeak-ng voices, sox plucked chords, the recorded voice of alsa-utils,
// the freedesktop sound theme), the band SNR of the played level sequence for the classic,
// tracking and search encoders, the gain chosen, the overload share and the encode time; then a
// 4-minute recording on one core and on all, the cost of searching it in stretches, and the
// encoder's peak memory; and the samples table: short words, drum hits and the sound theme's
// short sounds, each from one DMC start at the fastest rate it fits, as heard, against level
// tracking at its best gain and a search weighted for the band, from several start levels, and
// 48 of them converted in one run. Prints figures beside the ones aimed at; it judges nothing.
// `--judge FOLDER...` prints how the encoder judges the recordings scripts/judge-sounds.sh makes.
//
//     tonerom_bench_fidelity [--quick] [--samples] [--paths N] [--per-level N]
//                            [--speech-weighting HZ] [--wide-weightings HZ,HZ...]
//                            [--plain SHARE] [--gain DB] [--only NAME]
//     tonerom_bench_fidelity --judge FOLDER...
//     tonerom_bench_fidelity --pcm [RATE_HZ...]      (pcm_fidelity.cpp)
#include "fidelity/fidelity.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dmc/dmc.h"
#include "encode/encode.h"
#include "launched.h"
#include "nes/nes.h"
#include "pcm_fidelity.h"

namespace {

namespace fs = std::filesystem;
using namespace tonerom;

// One sound to test with. The name is printed and is what --only searches in, make is run by the
// shell once $OUT has been filled in, and judged picks the band the SNR is taken over. The short
// samples of sample_materials carry 0 as today_db, since bench_samples does not read it.
struct material {
    std::string name;
    std::string make;  // a shell command writing $OUT (any format sox reads)
    band judged;       // the band the sound is heard in
    double today_db;   // the search's figure when one weighting served the whole file
};

// The voice goes into the shell command without quotes, so it must be a plain word such as en+f3.
// The sentence is in single quotes and so must not hold one itself.
std::string espeak(const std::string& voice) {
    return "espeak-ng -v " + voice +
           " -w $OUT 'The quick brown fox jumps over the lazy dog. Every sound has its shape.'";
}

std::vector<material> materials() {
    std::vector<material> all;
    // The first entry alone names its type. The braced entries after it take that type, a pair of
    // C string and double, so a new entry needs the same order: voice, then figure in dB.
    for (const auto& [voice, today] : {std::pair{"en", 15.03},
                                       {"en+f3", 16.24},
                                       {"en-us+m3", 14.59},
                                       {"de", 15.99},
                                       {"fr", 15.51},
                                       {"es", 15.20}})
        all.push_back({std::string("espeak-ng ") + voice, espeak(voice), speech_band, today});
    all.push_back({"Front_Center.wav", "cp /usr/share/sounds/alsa/Front_Center.wav $OUT",
                   speech_band, 20.13});
    // Two sox effect chains split by the colon, whose sounds follow one another in the output. The
    // first plucks six strings 0.05 s apart, the second five strings 0.04 s apart. In each, remix
    // - mixes the strings to one channel and the fade ends the chord at 1.5 s, although the delays
    // would carry it further.
    all.push_back({"plucked chords",
                   "sox -n -r 44100 -b 16 $OUT synth 1.5 pl G2 pl B2 pl D3 pl G3 pl D4 pl G4 "
                   "delay 0 .05 .1 .15 .2 .25 remix - fade 0 1.5 .1 norm -1 : "
                   "synth 1.5 pl C3 pl E3 pl G3 pl C4 pl E4 delay 0 .04 .08 .12 .16 remix - "
                   "fade 0 1.5 .1 norm -1",
                   wide_band, 11.31});
    // The copy is called $OUT.oga so that sox can tell the format from the ending. Filling in $OUT
    // works inside that longer word too, which gives made.wav.oga beside made.wav.
    for (const auto& [theme, today] : {std::pair{"bell", 12.11},
                                       {"complete", 6.05},
                                       {"dialog-information", 9.62},
                                       {"message", 12.77},
                                       {"phone-incoming-call", 14.46},
                                       {"service-login", 19.93}})
        all.push_back({std::string(theme) + ".oga",
                       std::string("cp /usr/share/sounds/freedesktop/stereo/") + theme +
                           ".oga $OUT.oga && sox $OUT.oga $OUT",
                       wide_band, today});
    // Songs: 10 s of three game tracks and of a piece of hold music recorded at 8 kHz.
    for (const auto& [name, file, from, today] :
         {std::tuple{"song: neverball title", "games/neverball/bgm/title.ogg", 5, 10.71},
          {"song: neverball track1", "games/neverball/bgm/track1.ogg", 20, 17.75},
          {"song: neverball track4", "games/neverball/bgm/track4.ogg", 40, 19.55},
          {"song: morning coffee", "asterisk/moh/manolo_camp-morning_coffee.wav", 20, 17.99}})
        all.push_back(
            {name,
             std::string("sox /usr/share/") + file + " $OUT trim " + std::to_string(from) + " 10",
             wide_band, today});
    // Drums: single hits of Hydrogen's kits.
    for (const auto& [name, file, today] :
         {std::tuple{"drum: crash", "GMRockKit/Crash-Hard.wav", 3.08},
          {"drum: open hi-hat", "GMRockKit/HatOpen-Hard.wav", 1.67},
          {"drum: 808 snare", "TR808EmulationKit/808_Snare_1.flac", 13.40},
          {"drum: 808 kick", "TR808EmulationKit/808_Kick_Long.flac", 20.32}})
        all.push_back({name, std::string("sox /usr/share/hydrogen/data/drumkits/") + file + " $OUT",
                       wide_band, today});
    // Effects of the Oxygen sound theme.
    for (const auto& [effect, today] :
         {std::pair{"Sys-Log-In-Long", 15.35}, {"Im-Phone-Ring", 15.47}})
        all.push_back({std::string("effect: ") + effect,
                       std::string("sox /usr/share/sounds/Oxygen-") + effect + ".ogg $OUT",
                       wide_band, today});
    return all;
}

// The material at `rate_hz`, channels mixed, as floats.
std::vector<float> dmc_rate_samples(const fs::path& dir, const material& m,
                                    double rate_hz = 33143.9) {
    // Both file names are the same for each material, so a call overwrites what the last one made.
    // That is fine while calls follow one another, because the samples are handed back in memory,
    // but two calls at once in one folder would clash.
    const std::string out = (dir / "made.wav").string();
    const std::string raw = (dir / "made.f32").string();
    std::string make = m.make;
    // A command may hold $OUT several times, as the .oga ones do. The search starts from the front
    // again after each replacement, so it ends only because the path put in does not contain $OUT
    // itself.
    for (std::size_t at; (at = make.find("$OUT")) != std::string::npos;) make.replace(at, 4, out);
    // The second sox runs only if the first command succeeded. It writes bare 32-bit floats
    // without a header, mixes to one channel and resamples to the wanted rate. The redirection
    // belongs to this last sox, so messages from the material's own command still show.
    const std::string command = make + " && sox " + out + " -t f32 -c 1 " + raw + " rate -v " +
                                std::to_string(rate_hz) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make " + m.name);
    std::ifstream in(raw, std::ios::binary);
    // With no header in the file, the count follows from its size: 8000 bytes are 2000 samples.
    std::vector<float> samples(fs::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// An encode's result with its wall time in seconds, taken around the encode_recording call alone.
// Making the material and measuring the SNR stay outside it.
struct timed {
    encoded_stream stream;
    double seconds;
};

timed encode_timed(std::span<const float> samples, const encode_settings& settings,
                   const search_knobs& knobs) {
    // A steady clock, so that a change of the system time during a long encode cannot bend the
    // figure.
    const auto start = std::chrono::steady_clock::now();
    encoded_stream s = encode_recording(samples, settings, nullptr, knobs);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {std::move(s), took.count()};
}

// Short form for the common case. Settings other than kind, gain and threads keep their defaults,
// and a gain of nullopt leaves the choice to the encoder. A thread count of 0 stands for all
// cores, as bench_speed uses it.
timed encode_timed(std::span<const float> samples, encoder_kind kind, unsigned threads,
                   const search_knobs& knobs, std::optional<double> gain = std::nullopt) {
    return encode_timed(samples, {kind, gain, threads}, knobs);
}

// The same as the console outputs it, through the mixer's curve.
double heard_snr(std::span<const float> samples, const encoded_stream& s, const band& b) {
    // The levels are worked out again from the encoded bytes, so the figure judges what would be
    // played and not what the encoder believed it had reached. The samples must already be at the
    // DMC's top rate, because the comparison runs at that rate.
    const std::vector<float> heard = heard_samples(played_levels(s.bytes, s.q));
    return measure_fidelity(samples, heard, dmc_top_rate_hz, b, 66).band_snr_db;
}

// The counterpart of heard_snr without the mixer's curve: the levels are taken as samples
// directly. Figures from the two functions differ by the curve as well as by the encoding, so
// compare like with like.
double played_snr(std::span<const float> samples, const encoded_stream& s, const band& b) {
    const std::vector<float> played = level_samples(played_levels(s.bytes, s.q));
    return measure_fidelity(samples, played, dmc_top_rate_hz, b, 66).band_snr_db;
}

// A missing file throws from file_size, and a short read sets the stream's fail state and throws
// below. An empty file is no error: it gives an empty vector, which callers test for.
std::vector<float> read_floats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples(fs::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return samples;
}

// Writes the samples as they lie in memory, without header or byte order mark, the form
// read_floats takes back. bench_speed uses it to hand the long recording to the child processes.
void write_floats(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs this program with `words` through the launcher, which reports the peak resident memory
// of what it starts and none of the benchmark's own.
double peak_kib(const fs::path& dir, const std::vector<std::string>& words) {
    // The link in /proc gives the full path of the running program, which still holds when the
    // child starts in another folder, where a relative argv[0] might not.
    std::vector<std::string> all = {fs::read_symlink("/proc/self/exe").string()};
    all.insert(all.end(), words.begin(), words.end());
    const bench::measured m = bench::run_launched(TONEROM_BENCH_LAUNCH, dir, all);
    // A failed child may have stopped before it reached its peak, so its figure is thrown away
    // along with the rest of the run.
    if (m.status != 0) throw std::runtime_error("the measured encode failed");
    return m.resident_kib;
}

// A recording of `seconds` made of the materials one after another, over and over.
std::vector<float> long_recording(const fs::path& dir, double seconds) {
    std::vector<float> all;
    // At the DMC's top rate of about 33.1 kHz, 240 s come to about 7.95 million samples, or 32 MB
    // of floats.
    const auto length = static_cast<std::size_t>(seconds * dmc_top_rate_hz);
    std::vector<std::vector<float>> parts;
    // Each material is made once and then repeated from memory, as making them runs espeak-ng and
    // sox.
    for (const material& m : materials()) parts.push_back(dmc_rate_samples(dir, m));
    while (all.size() < length)
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    // The loop above adds whole rounds of the materials and so overshoots. Cutting here gives the
    // exact length, usually in the middle of a sound.
    all.resize(length);
    return all;
}

void bench_speed(const fs::path& dir, const search_knobs& knobs, double seconds) {
    const std::vector<float> samples = long_recording(dir, seconds);
    std::printf("Search over %.0f s of material (%zu periods)\n", seconds, samples.size());
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1. The
    // value is only printed; the encoder gets 0 threads and finds its own number.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // As the hifi run encodes: for the mixer's curve where that plays better as heard.
    encode_settings settings{encoder_kind::search, {}, 1};
    settings.mixer_if_better = true;
    const timed one = encode_timed(samples, settings, knobs);
    // Time per period is the wall time over the sample count, in microseconds: the aim of 15 s for
    // 240 s, some 7.95 million periods, is about 1.9 us each.
    std::printf("  %-34s %8.2f s   (%.2f us a period)   (aim <= 15 s for 240 s)\n", "one core",
                one.seconds, 1e6 * one.seconds / static_cast<double>(samples.size()));
    // Nothing but the thread count changes between the two runs, so the times can be compared and
    // the bytes should be equal. A NO in the printed line means that the result depends on how the
    // work was split.
    settings.threads = 0;
    const timed all = encode_timed(samples, settings, knobs);
    std::printf("  %-34s %8.2f s   (%u cores)   (aim <= 5 s for 240 s)   same bytes: %s\n",
                "all cores", all.seconds, cores,
                all.stream.bytes == one.stream.bytes ? "yes" : "NO");
    std::printf("  %-34s %8s\n", "encoded for the mixer's curve",
                one.stream.through_mixer ? "yes" : "no");
    // What the curve's trial costs: the same for the levels alone, as --no-mixer encodes.
    const timed levels = encode_timed(samples, encoder_kind::search, 1, knobs);
    std::printf("  %-34s %8.2f s\n", "one core, for the levels alone", levels.seconds);
    // What searching in stretches costs, one weighting throughout: a weighting that follows the
    // material changes between stretches.
    search_knobs fixed = knobs;
    // With this on, the weighting could change at a stretch border, and the run in one stretch
    // would have no such borders. The difference in dB would then mix two effects.
    fixed.follow_material = false;
    // The gain chosen by the first run is given outright here and to the run in one stretch below.
    // If each chose its own, a different gain could hide or feign a cost of the stretches.
    const timed stretched =
        encode_timed(samples, encoder_kind::search, 0, fixed, one.stream.gain_db);
    search_knobs whole = fixed;
    // Zero windows per stretch means no division at all: the whole recording is searched as one
    // piece, which is why the run below asks for one thread.
    whole.windows_per_stretch = 0;
    const timed joined = encode_timed(samples, encoder_kind::search, 1, whole, one.stream.gain_db);
    std::printf("  %-34s %8.2f s   (one weighting)\n", "in one stretch, one core", joined.seconds);
    for (const band& b : {speech_band, wide_band})
        std::printf("  %-34s %8.3f dB in 2 s stretches, %.3f dB in one (%s)\n", "cost of stretches",
                    played_snr(samples, stretched.stream, b), played_snr(samples, joined.stream, b),
                    band_name(b));
    write_floats(dir / "long.f32", samples);
    // The baseline is a child that only reads the same file. Taking it from the encoder's peak
    // removes the program itself and the samples, and leaves what the encoding needs.
    const double read_only = peak_kib(dir, {"--read-file", "long.f32"});
    std::printf("Peak resident memory (KiB)\n");
    std::printf("  %-34s %8.0f\n", "reading the samples only", read_only);
    // The thread counts are text because they go to the child as an argument, where main turns
    // them back into numbers: 1 is one core, 0 is all of them.
    for (const char* threads : {"1", "0"}) {
        const double peak = peak_kib(dir, {"--encode-file", "long.f32", threads});
        // Both peaks are in KiB, so dividing by 1024 gives MiB: 98304 against a baseline of 32768
        // prints as 64.0 MiB.
        std::printf("  %-34s %8.0f   %.1f MiB beyond the samples   (aim <= 64 MiB)\n",
                    threads[0] == '1' ? "encoding, one core" : "encoding, all cores", peak,
                    (peak - read_only) / 1024);
    }
}

// The search's weightings as shares of the stretches: "5k 100%", "10k 75% 16k 25%".
std::string weighting_shares(const std::vector<double>& weightings_hz) {
    std::string out;
    // Counting is by exact equality with these three values. Weightings set on the command line to
    // something else, such as 12000, are not listed: a half share of 5000 beside them prints as 5k
    // 50% alone, and if none of the three occurs the result is the word other.
    for (const double hz : {5000.0, 10000.0, 16000.0}) {
        const auto n = std::count(weightings_hz.begin(), weightings_hz.end(), hz);
        // This also covers an empty list, where each count is 0, so the division by its size below
        // is never reached.
        if (n == 0) continue;
        char part[32];
        std::snprintf(part, sizeof part, "%s%.0fk %.0f%%", out.empty() ? "" : " ", hz / 1000,
                      100.0 * static_cast<double>(n) / static_cast<double>(weightings_hz.size()));
        out += part;
    }
    return out.empty() ? "other" : out;
}

void bench_files(const fs::path& dir, const search_knobs& knobs, std::optional<double> gain,
                 const std::string& only) {
    std::printf(
        "Band SNR of the played sequence, dB, in the band the file is heard in (the speech\n"
        "band for voices, the wide band for the rest): the classic encoder, level tracking,\n"
        "the search when one weighting served the whole file (today), the search now, and\n"
        "beside it its figure in the other band; the reference search, its low-pass fixed at\n"
        "the top of the file's band (5 or 10 kHz) and its gain judged in that band; the band\n"
        "the search heard, its weightings, gain and encode time on all cores. A file is ok\n"
        "when the search is within 0.5 dB of the reference and not below today (voices: by\n"
        "no more than 0.2 dB).\n");
    std::printf("  %-24s %7s %6s %6s %6s %6s %6s %6s %5s  %-16s %6s\n", "file", "classic", "track",
                "today", "search", "other", "ref", "heard", "gain", "weightings", "time");
    // Rows of the second table gather here while the first is printed line by line, so that each
    // material needs to be made and encoded in one pass only.
    std::string heard_lines;
    for (const material& m : materials()) {
        // The filter matches any part of the name, capitals included: song picks the four songs,
        // bell only bell.oga.
        if (!only.empty() && m.name.find(only) == std::string::npos) continue;
        const std::vector<float> samples = dmc_rate_samples(dir, m);
        // The classic encoder is not given the --gain value, unlike the other encoders in this
        // row, so its column stays the same when the option is used.
        const timed classic = encode_timed(samples, encoder_kind::classic, 0, knobs);
        const timed track = encode_timed(samples, encoder_kind::track, 0, knobs, gain);
        const timed search = encode_timed(samples, encoder_kind::search, 0, knobs, gain);
        search_knobs matched = knobs;
        // These three settings belong together. Switching off the following keeps one weighting
        // throughout, the low-pass sits at the top of the material's band, and the fixed band
        // makes the encoder judge in that band in place of the one it would pick itself.
        matched.follow_material = false;
        matched.weighting_hz = m.judged.high_hz;
        matched.fixed_band = m.judged;
        const timed reference = encode_timed(samples, encoder_kind::search, 0, matched, gain);
        const double c = played_snr(samples, classic.stream, m.judged);
        const double t = played_snr(samples, track.stream, m.judged);
        const double s = played_snr(samples, search.stream, m.judged);
        const double o = played_snr(samples, search.stream, other_band(m.judged));
        const double r = played_snr(samples, reference.stream, m.judged);
        // A voice here is whatever is judged in the speech band, so Front_Center.wav counts too.
        // The espeak-ng voice en, at 15.03 today, needs at least 14.83, and at the same time no
        // more than 0.5 below the reference. For the wide band the margin is half of the last
        // printed digit: bell.oga at 12.11 needs 12.105.
        const bool voice = same_band(m.judged, speech_band);
        // Today's figures are kept to 0.01 dB.
        const bool ok = s >= r - 0.5 && s >= m.today_db - (voice ? 0.2 : 0.005);
        std::printf("  %-24s %7.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6s %5.1f  %-16s %5.2fs  %s\n",
                    m.name.c_str(), c, t, m.today_db, s, o, r,
                    same_band(search.stream.judged_band, speech_band) ? "speech" : "wide",
                    search.stream.gain_db, weighting_shares(search.stream.weightings_hz).c_str(),
                    search.seconds, ok ? "ok" : "SHORT");
        // The same search encoded for the mixer's curve, both heard through it, and the search
        // that encodes for the curve where the excerpts play better so, as the hifi run does.
        encode_settings curve{encoder_kind::search, gain, 0};
        // This forces the mixer's curve whether it helps or not, to show its gain or loss for each
        // file. The deciding settings below leave the choice to the encoder, and through_mixer in
        // the resulting stream tells what it chose.
        curve.through_mixer = true;
        const encoded_stream for_mixer = encode_recording(samples, curve, nullptr, knobs);
        encode_settings deciding{encoder_kind::search, gain, 0};
        deciding.mixer_if_better = true;
        const timed chosen = encode_timed(samples, deciding, knobs);
        // All three are scored through the mixer's curve, including the stream encoded for plain
        // levels, because that is how each would come out of the console. The gains in the table
        // are differences from this first one.
        const double levels_heard = heard_snr(samples, search.stream, m.judged);
        const double mixer_heard = heard_snr(samples, for_mixer, m.judged);
        const double chosen_heard = heard_snr(samples, chosen.stream, m.judged);
        char line[200];
        std::snprintf(line, sizeof line,
                      "  %-24s %7.2f %7.2f %7.2f %6.2f %6.1f  %-6s %7.2f %7.2f %6.2f %5.2fs\n",
                      m.name.c_str(), s, levels_heard, mixer_heard, mixer_heard - levels_heard,
                      for_mixer.gain_db, chosen.stream.through_mixer ? "curve" : "levels",
                      played_snr(samples, chosen.stream, m.judged), chosen_heard,
                      chosen_heard - levels_heard, chosen.seconds);
        heard_lines += line;
    }
    std::printf(
        "\nAs the console outputs it, through the mixer's curve, in the same band: the search\n"
        "above as levels and as heard, the search encoded for the curve as heard, what that\n"
        "gains, and the gain it chose; then the search that encodes for the curve where its\n"
        "excerpts play better as heard (the hifi run): what it chose, its figure as levels and\n"
        "as heard, what that gains as heard on the search above, and its encode time\n");
    std::printf("  %-24s %7s %7s %7s %6s %6s  %-6s %7s %7s %6s %6s\n", "file", "levels", "heard",
                "mixer", "gains", "gain", "chose", "levels", "heard", "gains", "time");
    std::printf("%s\n", heard_lines.c_str());
}

// Short material for trackers and engines: espeak-ng words (speech band), drum hits made with
// sox and the sound theme's short sounds (wide band).
std::vector<material> sample_materials() {
    std::vector<material> all;
    // A word goes between single quotes in the shell command, so it must not hold one.
    for (const char* word : {"go", "fire", "ready", "yes", "hello"})
        all.push_back({std::string("word ") + word,
                       std::string("espeak-ng -v en -w $OUT '") + word + "'", speech_band, 0});
    const std::pair<const char*, const char*> drums[] = {
        {"kick", "synth 0.35 sine 130-45 fade 0 0.35 0.3"},
        {"snare", "synth 0.25 sine 190 whitenoise remix - fade 0 0.25 0.22"},
        {"hat", "synth 0.08 whitenoise highpass 6000 fade 0 0.08 0.07"},
        {"clap", "synth 0.012 pinknoise pad 0 0.01 repeat 2 fade 0 0.1 0.08"},
        {"tom", "synth 0.4 sine 220-110 fade 0 0.4 0.35"},
        {"soft pluck", "synth 0.6 pl A3 fade 0 0.6 0.4 pad 0.08 0"},
    };
    // The -R option seeds sox's noise the same way each time. bench_samples makes each sound
    // twice, once for its length and once at the final rate, and both must be the same snare or
    // hat. norm -1 puts the peak at -1 dB.
    for (const auto& [name, effect] : drums)
        all.push_back({name, std::string("sox -R -n -r 44100 -b 16 $OUT ") + effect + " norm -1",
                       wide_band, 0});
    for (const char* theme : {"dialog-information", "audio-volume-change", "bell", "device-added",
                              "message", "dialog-warning", "camera-shutter"})
        all.push_back({std::string(theme) + ".oga",
                       std::string("cp /usr/share/sounds/freedesktop/stereo/") + theme +
                           ".oga $OUT.oga && sox $OUT.oga $OUT",
                       wide_band, 0});
    return all;
}

// The fastest DMC rate index at which `seconds` fit one start.
int fit_rate(double seconds) {
    // Tries the fastest rate first. One DMC start plays at most 4081 bytes, 32648 periods of one
    // bit. A sound of 1 s needs 33144 periods at 54 CPU cycles each, too many, but 24858 at the
    // next rate of 72 cycles, which fits, so the index is 14.
    for (int index = 15; index > 0; --index)
        if (one_start_units(std::llround(
                std::ceil(seconds * static_cast<double>(ntsc_cpu_hz) / dmc_period_cycles[index]))))
            return index;
    // The slowest rate is returned without a check, so a very long sound may still not fit. The
    // caller has to test the finished samples again.
    return 0;
}

// Settings for a sound played by a single DMC start at the given rate, on all cores. The level is
// where the output stands before the first bit. Whoever decodes the bytes must start from the same
// level, since the bits only say up or down from there.
encode_settings one_start(encoder_kind kind, double hz, int level, bool mixer = true,
                          std::optional<double> gain = std::nullopt) {
    encode_settings s{kind, gain, 0, hz};
    s.layout = stream_layout::one_start;
    s.start_level = level;
    s.through_mixer = mixer;
    return s;
}

// The band SNR of a sample as the console outputs it (the levels through the mixer's curve).
double heard_snr(std::span<const float> samples, const encoded_stream& s, int level, double hz,
                 const band& b) {
    // The level must be the one the stream was encoded from. DMC bits are steps relative to it, so
    // another start would shift the whole curve and spoil the figure.
    return played_fidelity(samples, heard_samples(one_start_levels(s.bytes, level)), hz, b)
        .band_snr_db;
}

void bench_samples(const fs::path& dir, const search_knobs& knobs, const std::string& only) {
    std::printf(
        "Samples from one DMC start at the fastest rate that fits, band SNR as heard (words in\n"
        "the speech band, the rest in the wide band), from level 64: the search (through the\n"
        "mixer's curve, and without it), level tracking at its best gain (-24 to 0 dB by 1 dB), a\n"
        "search whose weighting low-pass sits at the band's top; and the search from levels 0\n"
        "(through the curve and without it) and 100; the search at its best gain (-24 to +3 dB\n"
        "by 1 dB, each given outright); with the level each ends on (aim: search >= track + 1,\n"
        "words + 2.5; within 1 of the band-matched search; from 0 and 100 within 1.5 of 64)\n");
    std::printf("  %-24s %4s %5s %7s %7s %7s %7s %7s %7s %7s %7s\n", "sample", "rate", "bytes",
                "search", "plain", "track", "band", "from 0", "plain 0", "from100", "best");
    for (const material& m : sample_materials()) {
        if (!only.empty() && m.name.find(only) == std::string::npos) continue;
        // This first making, at the default rate, serves only to learn the length in seconds. The
        // divisor must equal the default rate of dmc_rate_samples.
        const double seconds = static_cast<double>(dmc_rate_samples(dir, m).size()) / 33143.9;
        const int index = fit_rate(seconds);
        const double hz = dmc_rate_hz(index);
        // Made anew from the source at the chosen rate, not resampled from the version above, so
        // the sound goes through one rate change only.
        const std::vector<float> samples = dmc_rate_samples(dir, m, hz);
        // Catches a sound too long even for the slowest rate, and one whose resampled length came
        // out just over the limit that fit_rate had worked out from the seconds. Such a sound gets
        // no row.
        if (!one_start_units(std::ssize(samples))) continue;
        // Encodes and scores in one step. The level is given twice, inside the settings and as the
        // last argument, and the two must agree; the default of 64 fits the calls that start
        // there.
        const auto heard = [&](encode_settings s, const search_knobs& k, int level = 64) {
            return heard_snr(samples, encode_recording(samples, s, nullptr, k), level, hz,
                             m.judged);
        };
        // This stream is kept, unlike those made in the lambda, because its size and the level it
        // ends on are printed too.
        const encoded_stream mid =
            encode_recording(samples, one_start(encoder_kind::search, hz, 64), nullptr, knobs);
        const double search = heard_snr(samples, mid, 64, hz, m.judged);
        // Encoded as if the output were linear but still scored through the mixer's curve, so the
        // gap to the search column is what knowing the curve brings.
        const double plain = heard(one_start(encoder_kind::search, hz, 64, false), knobs);
        // Each encoder at its best gain, given outright: -24 to 0 dB by 1 dB (the search to
        // +3, as far as it chooses), what no choice of gain can beat.
        double track = -99, best_search = -99;
        float peak = 0;
        for (const float v : samples) peak = std::max(peak, std::abs(v));
        // The gain that lifts the loudest sample to full scale. A peak of 0.5 gives 6.02 dB, so
        // the step g = -6 below encodes at +0.02 dB. Silence has no such gain, and 0 keeps the
        // logarithm of zero out.
        const double to_full = peak > 0 ? -20 * std::log10(peak) : 0;
        // Steps of 1 are exact in a double, so both ends are reached: 28 gains for the search and,
        // by the test inside, the 25 up to 0 for level tracking. These encodes make up most of the
        // work for each sample.
        for (double g = -24; g <= 3; g += 1) {
            if (g <= 0)
                track = std::max(
                    track, heard(one_start(encoder_kind::track, hz, 64, true, to_full + g), knobs));
            best_search =
                std::max(best_search,
                         heard(one_start(encoder_kind::search, hz, 64, true, to_full + g), knobs));
        }
        search_knobs matched = knobs;
        matched.follow_material = false;
        matched.weighting_hz = m.judged.high_hz;
        matched.fixed_band = m.judged;
        const double band_matched = heard(one_start(encoder_kind::search, hz, 64), matched);
        double from[2];
        int ends[2];
        for (int i = 0; i < 2; ++i) {
            // Far below and well above the usual 64, to see how much the search loses while it
            // brings the level to where the sound needs it.
            const int level = i == 0 ? 0 : 100;
            const encoded_stream s = encode_recording(
                samples, one_start(encoder_kind::search, hz, level), nullptr, knobs);
            from[i] = heard_snr(samples, s, level, hz, m.judged);
            ends[i] = one_start_levels(s.bytes, level).back();
        }
        // The 0 is needed at both places: in the settings for the encoder, and as the last
        // argument so that the score starts from the same level.
        const double plain_0 = heard(one_start(encoder_kind::search, hz, 0, false), knobs, 0);
        std::printf(
            "  %-24s %4d %5zu %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f  ends "
            "%d/%d/%d  %+.1f vs track, %+.1f vs band, best %+.1f vs track\n",
            m.name.c_str(), index, mid.bytes.size(), search, plain, track, band_matched, from[0],
            plain_0, from[1], best_search, one_start_levels(mid.bytes, 64).back(), ends[0], ends[1],
            search - track, search - band_matched, best_search - track);
    }
    std::printf("\n");
}

// 48 short files converted by one run of `tonerom --dmc` on every core, against one of them.
void bench_batch(const fs::path& dir) {
    std::vector<std::string> names;
    const auto materials = sample_materials();
    std::string all;
    // There are 18 short sounds, so 48 files go through the list twice and then take its first 12
    // again.
    for (int i = 0; i < 48; ++i) {
        const material& m = materials[static_cast<std::size_t>(i) % materials.size()];
        const std::string name = "batch" + std::to_string(i) + ".wav";
        std::string make = m.make;
        const std::string out = (dir / name).string();
        for (std::size_t at; (at = make.find("$OUT")) != std::string::npos;)
            make.replace(at, 4, out);
        if (std::system((make + " 2>/dev/null").c_str()) != 0)
            throw std::runtime_error("could not make " + m.name);
        // Each name is added with a space before it. The command in timed_run is joined straight
        // to this text, so a list without the leading space would run into the word fit.
        all += " " + out;
    }
    // Times the whole process as a user would meet it: the shell, the program's start, reading the
    // files, encoding and writing. The single file pays for the start as well, so the ratio of the
    // two is not one of encoding alone.
    const auto timed_run = [&](const std::string& files) {
        const auto start = std::chrono::steady_clock::now();
        const std::string command = std::string(TONEROM_BINARY) + " --dmc -q --rate fit" + files;
        if (std::system(command.c_str()) != 0) throw std::runtime_error("--dmc failed");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count();
    };
    double one = 1e9, many = 1e9;
    // The single file and the batch take turns, so a slow spell of the machine is likely to touch
    // both. Keeping the smallest of three drops runs that something else disturbed.
    for (int run = 0; run < 3; ++run) {
        one = std::min(one, timed_run(" " + (dir / "batch4.wav").string()));
        many = std::min(many, timed_run(all));
    }
    std::printf("tonerom --dmc --rate fit, best of 3 runs, %u cores\n",
                std::max(1u, std::thread::hardware_concurrency()));
    // Index 4 has to match batch4.wav in the timing above: file number i is made from material i,
    // so this is the word hello.
    const std::string alone = "one sample (" + materials[4].name + ")";
    std::printf("  %-34s %8.3f s\n", alone.c_str(), one);
    std::printf("  %-34s %8.3f s   (%.1f times one; aim: a few)\n\n", "48 samples in one run", many,
                many / one);
}

// How the encoder judges each recording of each folder (scripts/judge-sounds.sh makes them: mono
// floats at the DMC rate, named s_ for speech and m_ for music): the files judged wrongly, and
// how many of each kind are right.
int bench_judgement(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".f32") files.push_back(entry.path());
        // A directory is listed in no particular order. Sorting makes the printed mistakes come in
        // the same order each time, so two runs can be compared line by line.
        std::sort(files.begin(), files.end());
        int speech = 0, music = 0, speech_right = 0, music_right = 0;
        std::printf("%s:\n", folder.filename().c_str());
        for (const fs::path& file : files) {
            const std::vector<float> samples = read_floats(file);
            if (samples.empty()) continue;
            // Level tracking at a gain given: the judgement alone, without the search's trials.
            const encoded_stream s =
                encode_recording(samples, {encoder_kind::track, -9.0, 0}, nullptr);
            // The name is the expected answer: s_ at the front means speech, and anything else
            // counts as music, even without m_. The encoder's answer is read from the band it
            // judged in, where the speech band means speech.
            const bool is_speech = file.filename().string().starts_with("s_");
            const bool judged_speech = same_band(s.judged_band, speech_band);
            (is_speech ? speech : music) += 1;
            (is_speech ? speech_right : music_right) += is_speech == judged_speech;
            if (is_speech != judged_speech)
                std::printf("  wrong: %-44s judged %s\n", file.stem().c_str(),
                            judged_speech ? "speech" : "music");
        }
        std::printf("  speech %d of %d right, music %d of %d right\n", speech_right, speech,
                    music_right, music);
    }
    // Wrong judgements do not make the program fail, as the counts are there to be read.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The modes that take the first argument for themselves come before the options are parsed,
    // since the loop below would answer them with the usage text.
    if (argc >= 2 && std::string(argv[1]) == "--pcm") return tonerom::bench::pcm_table(argc, argv);
    // The measured programs of the memory figures: the encode alone, and its input alone.
    if (argc == 4 && std::string(argv[1]) == "--encode-file") {
        // Runs in the child that peak_kib starts. The path is relative to the folder the child is
        // started in, and the samples stay in memory during the encode, as they do in the baseline
        // it is compared with.
        const std::vector<float> samples = read_floats(argv[2]);
        const auto threads = static_cast<unsigned>(std::atoi(argv[3]));
        encode_settings settings{encoder_kind::search, {}, threads};
        settings.mixer_if_better = true;
        // The test for empty doubles as the exit status: bytes present gives 0, none gives 1,
        // which peak_kib reports as a failed encode. Using the result this way also means that it
        // has to be computed.
        return encode_recording(samples, settings, nullptr).bytes.empty();
    }
    if (argc == 3 && std::string(argv[1]) == "--read-file") return read_floats(argv[2]).empty();
    if (argc >= 3 && std::string(argv[1]) == "--judge")
        return bench_judgement(std::vector<fs::path>(argv + 2, argv + argc));
    search_knobs knobs;
    bool quick = false, samples_only = false;
    // Left unset, the encoder chooses the gain. The option reaches bench_files only; the tables of
    // short samples and of speed do not take it.
    std::optional<double> gain;
    std::string only;
    // An option whose value is missing fails its i + 1 < argc test, falls through to the last
    // branch and ends in the usage text with status 2. Values are read with atoi and atof, so a
    // word that is no number counts as 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--samples") {
            samples_only = true;
        } else if (arg == "--gain" && i + 1 < argc) {
            gain = std::atof(argv[++i]);
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--paths" && i + 1 < argc) {
            knobs.paths = std::atoi(argv[++i]);
        } else if (arg == "--per-level" && i + 1 < argc) {
            knobs.paths_per_level = std::atoi(argv[++i]);
        } else if (arg == "--plain" && i + 1 < argc) {
            knobs.plain_share = std::atof(argv[++i]);
        } else if (arg == "--speech-weighting" && i + 1 < argc) {
            knobs.speech_weighting_hz = std::atof(argv[++i]);
        } else if (arg == "--wide-weightings" && i + 1 < argc) {
            // The list given replaces the default weightings and does not add to them.
            knobs.wide_weightings_hz.clear();
            for (std::string list = argv[++i]; !list.empty();) {
                // Takes one number off the front per turn. From 5000,10000 the comma at 4 gives
                // 5000 and leaves 10000; then no comma is found, substr takes all that is left,
                // and the emptied list ends the loop.
                const std::size_t comma = list.find(',');
                knobs.wide_weightings_hz.push_back(std::atof(list.substr(0, comma).c_str()));
                list = comma == std::string::npos ? "" : list.substr(comma + 1);
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--samples] [--paths N] [--per-level N]\n"
                         "       [--speech-weighting HZ] [--wide-weightings HZ,HZ...]\n"
                         "       [--plain SHARE] [--gain DB] [--only NAME]\n",
                         argv[0]);
            return 2;
        }
    }
    // mkdtemp writes the folder's real name over the six X, so it needs a string it may change,
    // and the path can be built only after the call.
    std::string pattern = (fs::temp_directory_path() / "tonerom-fidelity-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir(pattern);
    int status = 0;
    try {
        if (!quick) bench_samples(dir, knobs, only);
        // The batch always uses the whole set of short sounds, so it is left out when --only asks
        // for a part of it.
        if (!quick && only.empty()) bench_batch(dir);
        if (samples_only) return 0;
        if (!quick) bench_files(dir, knobs, gain, only);
        if (!only.empty()) return 0;
        // The quick form leaves out the tables above and searches 20 s. The printed aims are for
        // 240 s, so for a quick run the time per period is the figure to compare.
        bench_speed(dir, knobs, quick ? 20 : 240);
        (void)quick;
    } catch (const std::exception& e) {
        // Failures anywhere in the tables arrive here as exceptions: a sound that could not be
        // made, a file that could not be read, a measured child that failed. Tables already
        // printed stay valid, and the status tells that the rest is missing.
        std::fprintf(stderr, "tonerom_bench_fidelity: %s\n", e.what());
        status = 1;
    }
    // With an error code passed in, a failed removal does not throw, and the status found above is
    // still the one returned.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
