// The hifi encoder: a recording at the DMC rate to the 16Q + 1 bytes of a stream, chosen for the
// bytes the console plays (an image's `played_sequence(q, start)`, or every byte once from one
// DMC start), so that the playback keeps time with the recording and ends on the level it
// started from. Levels are DMC output levels (0 to 127, of the start level's parity); a period
// is one DMC output bit.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "dmc/facts.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {

// search: the search below; track: the bit that moves the level towards the target, at the
// chosen gain; classic: the samples to 8 bits and the classic run's delta encoder, each byte
// from the periods where the console plays it, for comparison (it may end on any level).
enum class encoder_kind { search, track, classic };

// How the console plays the stream: an image's player cuts it into chunks by the fixed plan from
// level 64; a tracker or game engine plays a sample from one DMC start ($4012/$4013 written once,
// loop off): at most 4081 bytes, every byte once, in order, from whatever level the DMC holds.
enum class stream_layout { fixed_plan, one_start };

class job_pool;

// What the recording is: judged stretch by stretch (weighting.cpp), or said for all of it.
enum class sound_kind { automatic, speech, music };

struct encode_settings {
    encoder_kind kind = encoder_kind::search;
    std::optional<double> gain_db;     // none: chosen automatically by the fidelity it gives
    unsigned threads = 0;              // 0: every core
    double rate_hz = dmc_top_rate_hz;  // the DMC rate the stream plays at, periods a second
    std::int64_t start = 0;            // where the stream lies in the stream area (`stream_place`)
    stream_layout layout = stream_layout::fixed_plan;
    // The level the DMC holds at the first bit, and the one the stream ends on (0 to 127; the
    // fixed plan's player sets 64).
    int start_level = player_start_level;
    // Encoded for what the console outputs, the levels through the mixer's curve, rather than for
    // the levels themselves; the gain is chosen by the fidelity as heard then.
    bool through_mixer = false;
    // Without `through_mixer`: encoded for the curve where that plays the recording better as
    // heard, judged on excerpts as the gain is, each way at the gain it chooses (or the one
    // given); for the levels, exactly as without this, where it does not. Measured as heard:
    // voices and quiet sounds keep their streams (the curve is worth -0.1 to +0.1 dB on them),
    // a recorded voice gains 0.2 dB, songs 0.15 to 2.9, a loud effect and an 808 kick 4.6 and
    // 4.5; the trial costs a sixth to a fifth of the encode on one core.
    bool mixer_if_better = false;
    // Said, it overrules the judgement for every stretch: the weighting, the band the gain is
    // scored in and the band the stream is heard in.
    sound_kind sound = sound_kind::automatic;
    // Threads the recording's jobs share with the run's other work (`threads` is then not used),
    // so that the cores stay busy until the last recording of a set or batch is done.
    job_pool* pool = nullptr;
};
// The gain is in dB: at 0 dB full scale spans levels 1 to 127. Chosen automatically, it puts the
// recording's peak between 0.125 and 1.4 of full scale, judged on excerpts in the band each is
// heard in, from 0.25-0.7 outwards as far as the material asks; classic takes 0 dB then. A
// sample from one start is its own one excerpt: its gain is also tried a dB at a time about the
// best step, and the trial that wins is the stream.
// From a start level far from mid-scale the recording swings about the nearest level where it
// fits (`target_map`), reached over its quiet lead-in and left over its quiet end.

struct encoded_stream {
    std::vector<std::uint8_t> bytes;  // the 16Q + 1 stream bytes
    std::uint16_t q = 0;
    std::int64_t start = 0;     // where it lies in the stream area, as asked
    double gain_db = 0;         // the input gain used
    double overload_share = 0;  // share of the recording's periods in slope overload, 0 to 1
    // The band the sound is judged in: the speech band when most of its energy sounds like
    // speech, the wide band otherwise (the figure to judge it by).
    band judged_band = speech_band;
    // The search's weighting low-pass, stretch by stretch (other encoders: none).
    std::vector<double> weightings_hz;
    bool through_mixer = false;  // encoded for the mixer's curve
};
// A period is in slope overload when the target moves more than 16 levels over the 8 periods
// around it: more than the DMC, 2 levels a period, can follow.

// `samples`: the recording at the DMC rate, full scale +/-1. The caller has checked that
// q_for_periods(samples.size(), settings.start) exists and fits its board (one start:
// `one_start_units`); a recording longer than any stream ends the run with "Illegal function
// call". `progress(fraction)` is called now and then, always on the calling thread.
encoded_stream encode_recording(std::span<const float> samples, const encode_settings& settings,
                                const std::function<void(double)>& progress);

// The search's own figures, open for the benchmark and the tests to vary. Measured band SNR
// (speech band) of the espeak-ng "en" voice / Front_Center.wav, and of plucked chords (wide
// band), at fixed gains:
// - paths / per level: 16/4 16.0 / 18.6, 10.9; 32/4 16.1 / 17.9, 11.0; 32/8 16.2 / 18.8, 11.1;
//   64/16 16.3 / 18.8, 11.2; 128/16 16.3 / 18.3, 11.2. A cap of a quarter of the paths keeps
//   them on enough levels; 32/8 costs half of 64/16 (0.45-0.6 us a period on one core).
// - weighting low-pass at 5 / 7 / 10 / 16 kHz, each at its best gain, speech band for the
//   voices: 16.3 / 16.0 / 12.6 / 12.2 (en), 20.7 / 20.0 / 16.2 / 15.8 (Front_Center.wav); wide
//   band for the rest: plucked chords 11.3 / 12.0 / 13.2 / 12.8, three songs 20.3 / 20.9 / 22.3
//   / 21.3, 11.2 / 12.2 / 13.2 / 12.7, 20.4 / 20.9 / 21.8 / 21.5, a crash cymbal 4.2 / 4.9 / 5.8
//   / 5.7, an 808 kick 17.9 / 17.7 / 21.7 / 23.1, message.oga 4.6 / 4.5 / 6.2 / 12.8 (a quiet
//   decaying tone: a 10 kHz low-pass lets the noise grow just above 10 kHz, where the band's
//   edge still counts it). Speech wants 5 kHz; the rest 10 kHz, or 16 kHz (nearly the plain
//   error) for some tones and kicks: each stretch that is not speech tries both.
// - plain share 0 / 0.1 / 0.2 / 0.3: 14.7 / 15.0 / 15.0 / 14.8 and 19.8 / 20.0 / 20.1 / 20.4,
//   11.5 / 11.4 / 11.3 / 11.2.
struct search_knobs {
    int paths = 32;           // bit sequences kept from period to period
    int paths_per_level = 8;  // of those, at most this many on one level
    double weighting_hz =
        5000;  // `search_stream` weighs the error through a 4th-order low-pass here
    // plus this share of the plain error: of the bit patterns the low-pass cannot tell apart
    // (at rest, 1010... at 16.6 kHz or 1100... at 8.3 kHz) the search takes the one closest
    // at every frequency, which is the highest-pitched.
    double plain_share = 0.2;
    // The weighting follows the material: speech stretches (`sounds_like_speech`) are weighed
    // at `speech_weighting_hz`, every other stretch is searched at each of `wide_weightings_hz`
    // and keeps the one that plays it better in the wide band. Trying two costs a second search
    // of those stretches: 4 minutes on one core in about 9 s, was 5. Off: every stretch at
    // `weighting_hz`, the gain judged in `fixed_band`.
    bool follow_material = true;
    double speech_weighting_hz = 5000;
    std::vector<double> wide_weightings_hz{10000, 16000};
    band fixed_band = speech_band;
    // What the material is, as said to `encode_recording`, which sets it from its settings.
    sound_kind sound = sound_kind::automatic;
    // Full 8 KiB windows per stretch searched on its own; neighbours meet just after a window's
    // neutral byte on the multiple of 4 levels nearest the target there. 0: the whole stream in
    // one. Measured: 0.02 dB lost on 4 minutes of voices and sounds, 0.03 dB on loud noise.
    long windows_per_stretch = 1;
    // The DMC rate, periods a second; `encode_recording` sets it from its settings. A weighting
    // above 0.49 of it is taken there (`held_weighting_hz`).
    double rate_hz = dmc_top_rate_hz;
};

// The weighting low-pass at `hz` as the search runs it at `rate_hz`: at most 0.49 of the rate,
// as the low-pass needs it below half.
constexpr double held_weighting_hz(double hz, double rate_hz) {
    return hz < 0.49 * rate_hz ? hz : 0.49 * rate_hz;
}

encoded_stream encode_recording(std::span<const float> samples, const encode_settings& settings,
                                const std::function<void(double)>& progress,
                                const search_knobs& knobs);

// How the console's playback of `stream` compares with `samples` (the recording it was encoded
// from, at `rate_hz`) in band `b`, a lag of up to 2 ms allowed.
fidelity_figures played_fidelity(std::span<const float> samples, const encoded_stream& stream,
                                 double rate_hz, const band& b);
// The same for the stream's `played_levels`, worked out once by a caller that measures more
// than one band.
fidelity_figures played_fidelity(std::span<const float> samples,
                                 std::span<const std::uint8_t> levels, double rate_hz,
                                 const band& b);
// The same for a playback as heard (`heard_samples`).
fidelity_figures played_fidelity(std::span<const float> samples, std::span<const float> heard,
                                 double rate_hz, const band& b);
// The same for levels as heard, through the mixer's curve, at lags within a period of `lag`,
// the levels' own (the curve changes no timing): in no memory beside the levels.
fidelity_figures heard_fidelity(std::span<const float> samples,
                                std::span<const std::uint8_t> levels, double rate_hz, const band& b,
                                int lag);

// The most 16-byte units one DMC start plays after its first byte ($4013 = 255), and the most
// bytes it plays: 4081.
constexpr std::uint16_t one_start_most_units = 255;
constexpr std::int64_t one_start_most_bytes = 16 * std::int64_t{one_start_most_units} + 1;

// The smallest L whose 16L + 1 bytes, played once from one start, last at least `periods`, or
// none past 4081 bytes.
std::optional<std::uint16_t> one_start_units(std::int64_t periods);

// The console's output for DMC level `level` with the DMC sounding alone: the mixer's curve,
// 159.79 / (100 + 22638 / level), 0 at level 0, its steps shrinking as the level rises. Past 0 and
// 127 its tangents carry it on, so that `mixer_level` undoes it for any value.
double mixer_output(double level);
// The level whose output is `output`.
double mixer_level(double output);
// Levels as the console outputs them, for the fidelity as heard.
std::vector<float> heard_samples(std::span<const std::uint8_t> levels);

// Full scale, a sample of +/-1 at 0 dB, spans this many levels either side of the centre.
constexpr double full_scale_levels = 63;

// How a recording's samples become target levels. Full scale at 0 dB spans `full_scale_levels`
// either side of the centre (through the mixer: the output those levels span there). The centre is
// the start level when the recording fits about it, else the nearest level where all but 1% of its
// loud samples do (the middle of the range for a recording too loud for it), each taken to the
// value between two levels of the start level's parity, so that a silence plays the quietest
// idle, 1010... (a level held still only at a rail); the target moves there
// from the start level (a raised cosine over at most 40 ms of the lead-in before the recording
// first reaches a tenth of its peak) and back over as much after it last does, so that a stream
// starts and ends at rest on its start level.
struct target_map {
    double scale = full_scale_levels;  // level (through the mixer: output) per unit of sample
    double centre = 64;                // what the recording swings about, level or output
    double rest = 64;                  // the start level, or its output
    bool through_mixer = false;  // the value is an output, turned into a level by `mixer_level`
    std::int64_t rise_from = 0, rise_to = 0;  // periods: the move from rest to the centre
    std::int64_t fall_from = 0, fall_to = 0;  // and back
    float at(float sample, std::int64_t period) const;
};

// The map for `samples` at `gain_db`, over a stream of `periods` periods, as `settings` play it.
target_map map_targets(std::span<const float> samples, double gain_db,
                       const encode_settings& settings, std::int64_t periods);

// The recording's spectrum, 20 ms frame by frame: energy in 100 Hz-5 kHz and in 5-10 kHz, and
// of that in 1-5 kHz; how periodic the 100 Hz-5 kHz signal is at a voice's pitch (the highest
// normalised autocorrelation at 70-400 Hz, 1 for a steady tone, about 0 for noise), and that
// pitch in Hz (0 where none is found; a tone above 400 Hz shows a whole multiple of its period).
struct frame_energy {
    double low = 0, high = 0, upper = 0;
    double periodicity = 0;
    double pitch_hz = 0;
};
std::size_t frame_periods(double rate_hz);
std::vector<frame_energy> frame_energies(std::span<const float> samples, double rate_hz,
                                         job_pool& pool);
// Whether frames sound like speech (weighting.cpp says how that is told).
bool sounds_like_speech(std::span<const frame_energy> frames);
// Periods on each side of a stretch that its judging also looks at: a stretch of speech may
// hold no fricative of its own.
constexpr std::size_t speech_context = 65536;
// Whether periods [from, from + periods) of the recording, with that context, sound like speech.
bool speech_at(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
               double rate_hz);

// Band SNR of a stretch's levels (as heard, through the mixer's curve, when `heard`) against its
// source in band `b`, in one pass and no memory: each through a causal band-pass, the levels
// fitted with their best gain. For telling apart the playbacks of one stretch;
// `measure_fidelity` is the figure to report.
double stretch_snr_db(std::span<const float> source, std::span<const std::uint8_t> levels,
                      double rate_hz, const band& b, bool heard);

// The target level for a sample at `gain_db` from level 64: full scale (+/-1 at 0 dB) spans 1 to
// 127.
float target_level(float sample, double gain_db);

// Searches the bytes of `sequence`, a played order of stream byte indices (an index twice in a
// row plays its byte twice; -1 plays the neutral byte), against `target` (8 levels a played
// byte, one a period), from `level` to `end_level` (0 to 127, of one parity: a step of 2 keeps
// it). Writes each played index's byte into `stream`.
void search_stream(std::span<const std::int32_t> sequence, std::span<const float> target,
                   const search_knobs& knobs, std::span<std::uint8_t> stream,
                   int level = player_start_level, int end_level = player_start_level);

// The same walk with the bit that moves the level towards the target (1 when the target is above
// it), the played-twice and neutral bytes as they must be, and the end steered onto `end_level`.
void track_stream(std::span<const std::int32_t> sequence, std::span<const float> target,
                  std::span<std::uint8_t> stream, int level = player_start_level,
                  int end_level = player_start_level);

// The parts the encoder's files share (encode.cpp, trials.cpp), for them alone.
// The targets of periods [from, from + periods); past the recording, silence.
std::vector<float> targets(std::span<const float> samples, std::size_t from, std::size_t periods,
                           const target_map& map);
// Every byte once, in order: a sample from one DMC start.
std::vector<std::int32_t> every_byte_once(std::size_t count);
// Whether periods [from, from + periods) are encoded as speech: as said, or as they sound.
bool speech_here(std::span<const frame_energy> frames, std::size_t from, std::size_t periods,
                 const search_knobs& knobs);
// The weightings the search tries on periods [from, from + periods), weightings the rate takes to
// the same low-pass tried once.
std::vector<double> weightings_for(std::span<const frame_energy> frames, std::size_t from,
                                   std::size_t periods, const search_knobs& knobs);
// The input gain in dB and the target (levels or the mixer's curve) the trials chose.
struct encoding_choice {
    double gain_db;
    bool through_mixer;
    // A sample from one start: the stream its trial at that gain encoded, and the weighting.
    std::vector<std::uint8_t> stream;
    double weighting_hz = 0;
};

// The gain (when not given), and whether to encode for the mixer's curve: as asked, or, when
// asked to decide, the curve if the excerpts encoded for it play better as heard than those
// encoded for the levels, each at the gain it chooses (trials.cpp). `periods`: the stream's;
// `first_report` and `curve_report` show each trial's progress.
encoding_choice chosen_encoding(std::span<const float> samples,
                                std::span<const frame_energy> frames,
                                const encode_settings& settings, std::int64_t periods,
                                const search_knobs& knobs, job_pool& pool,
                                const std::function<void(double)>& first_report,
                                const std::function<void(double)>& curve_report);

// The cores this process may run on (those `taskset` leaves it, not all the machine's), 1 at
// least.
unsigned usable_cores();

// Threads that every run of jobs on it shares, so that the work of many recordings (and the
// jobs each of their jobs runs) keeps every core busy until the last is done: while a run's
// caller waits for its last jobs, a helper takes its place at the other work, which goes in the
// order of the outermost run's jobs.
class job_pool {
  public:
    // Up to `threads` threads at work, the callers of its runs among them, as many as the system
    // starts; the helpers it starts take no interrupt.
    explicit job_pool(unsigned threads);
    ~job_pool();  // when no run is under way
    job_pool(const job_pool&) = delete;
    job_pool& operator=(const job_pool&) = delete;
    // Runs `job(0)` to `job(count - 1)` on the pool's threads, the calling one among them, and
    // reports each job the calling thread finishes as the share of all done (`report` may be
    // empty). The first exception a job or the report throws stops the handing out of this
    // run's jobs; those under way finish, and it is thrown again on the calling thread.
    void run(std::size_t count, const std::function<void(std::size_t)>& job,
             const std::function<void(double)>& report = {});
    unsigned threads() const;

  private:
    struct batch;
    // A thread, the depth of the job it runs (0: none) and the outermost job that one is part of.
    struct place {
        std::thread::id thread;
        int depth;
        std::size_t root;
    };
    struct helper {
        std::jthread thread;
        bool ended = false;  // under the lock: it takes no more jobs, and can be joined
    };
    batch* take(std::size_t& index);
    place& place_here();
    void run_one(batch& b, std::size_t index, bool caller, std::unique_lock<std::mutex>& held);
    void start_helpers();
    void serve(helper& h);

    const unsigned capacity_;
    std::mutex lock_;
    unsigned active_ = 0;        // threads taking or running jobs, helpers and callers
    std::size_t starting_ = 0;   // helpers started that have not yet looked for a job
    std::vector<batch*> open_;   // runs under way, oldest first
    std::vector<place> places_;  // each thread's that has run a job
    std::list<helper> helpers_;
};

// `job_pool::run` on a pool of its own of up to `threads` threads, joined before it returns.
void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
              const std::function<void(double)>& report = {});

// How a played byte's bits are chosen: freely, as the neutral byte's, or as the bits of the byte
// played just before it, when its index repeats that one's.
enum class played_rule : std::uint8_t { free, neutral, repeat };

constexpr played_rule played_rule_of(std::span<const std::int32_t> sequence, std::size_t b) {
    if (sequence[b] < 0) return played_rule::neutral;
    return b > 0 && sequence[b - 1] == sequence[b] ? played_rule::repeat : played_rule::free;
}

// Writes the byte played at each position of `sequence` (`played`, one a position) into the
// stream byte it plays.
void store_played(std::span<const std::int32_t> sequence, std::span<const std::uint8_t> played,
                  std::span<std::uint8_t> stream);

// Which levels can still reach `level` (even) by the end of a played order, period by period
// from the first period where that can fail (before it, every level can).
class end_table {
  public:
    end_table(std::span<const std::int32_t> sequence, int level);
    std::int64_t first_checked_period() const { return first_; }
    // Whether `level` after period `period` (0-based) still can, given `history`: the bits
    // played so far, the latest in bit 0 (the byte under way and the one before it matter).
    bool reachable(std::int64_t period, int level, std::uint64_t history) const;

  private:
    enum class role : std::uint8_t { any, first_playing, second_playing };
    std::int64_t first_ = 0;
    std::vector<std::uint64_t> masks_;  // per period from first_: bit i for level 2i
    std::vector<role> roles_;
    std::vector<std::int32_t> pair_;  // per period: its twice-played byte's table
    std::vector<std::vector<std::uint8_t>> pair_tables_;  // [bits][level / 2][partial byte]
};

}  // namespace tonerom
