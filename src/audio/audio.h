// Audio files of every format libsndfile reads, MPEG audio through libmpg123, mixed down to
// mono, and resampled with libsoxr. This header is the only face of the libraries: nothing else
// includes them. Samples are floats at full scale +/-1 (a louder float file keeps its values);
// rates are in Hz.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"

namespace tonerom {

// Called as work goes on with the share done, 0 to 1; may be empty.
using progress_fn = std::function<void(double done)>;

// Called with each block of mono samples as they are read.
using mono_block_fn = std::function<void(std::span<const float> block)>;

struct audio_format {
    std::string name;  // container and encoding, e.g. "WAV (Microsoft), Signed 16 bit PCM"
    int channels = 0;
    int rate = 0;             // frames a second
    std::int64_t frames = 0;  // as the file announces them
};

// An audio file open for reading on an input channel of `files` (opened by the caller), read
// through the channel so that a failed read is the channel's unhandled error.
class audio_reader {
  public:
    audio_reader(file_channels& files, int channel);
    ~audio_reader();
    audio_reader(const audio_reader&) = delete;
    audio_reader& operator=(const audio_reader&) = delete;

    // Why the file cannot be used as audio ("not a recognised audio file", ...), or empty.
    const std::string& refusal() const { return refusal_; }
    const audio_format& format() const { return format_; }
    // Every frame, each the mean of its channels, handed to `take` a block at a time (at most
    // 4096 frames, in order); sets `refusal` when the file ends before the frames it announced
    // or a frame cannot be decoded, and `format().frames` to the frames read. Values that are
    // not finite read as 0. `show` follows the frames read against those announced, and
    // is called with 1 at the end.
    void read_mono(const mono_block_fn& take, const progress_fn& show);
    // The same frames gathered in one vector.
    std::vector<float> read_mono(const progress_fn& show);
    // The frames of an MPEG stream skipped as damaged while it was read (0 for other formats).
    std::int64_t damaged_frames() const;
    // The frames the file announced before it was read, as `format().frames` then was (0 when
    // its count is none it could hold); once read, whether it was cut short: it held markedly
    // fewer (an MPEG stream's count worked out from its bit rate may be off by a frame or two),
    // or its stream ended where no end was marked.
    std::int64_t announced_frames() const { return announced_frames_; }
    bool ended_early() const;

    struct state;

  private:
    void open_mpeg();
    void read_mpeg(const mono_block_fn& take, const progress_fn& show);
    std::unique_ptr<state> state_;
    std::string refusal_;
    audio_format format_;
    bool estimated_count_ = false;
    std::int64_t announced_frames_ = 0;
    bool cut_ = false;  // the library saw the stream end where no end was marked
};

// One resampler (libsoxr, very high quality) fed in blocks, so that a recording never has to be
// held at its own rate: `out` gains the samples at `to_hz` as they come out of the filter.
// Whatever the blocks' sizes, `out` ends as `resample` of all of them at once.
class block_resampler {
  public:
    // `expected_input` (samples at `from_hz`, may be wrong) sets the room `out` is given at
    // first; past it `out` grows by an eighth at a time.
    block_resampler(double from_hz, double to_hz, std::int64_t expected_input);
    ~block_resampler();
    block_resampler(const block_resampler&) = delete;
    block_resampler& operator=(const block_resampler&) = delete;

    // Appends to `out` what the filter makes of `block`. A caller that writes the samples out
    // as they come may empty `out` between calls.
    void push(std::span<const float> block, std::vector<float>& out);
    // Drains the filter into `out` and cuts the samples past the input's length at `to_hz`,
    // rounded, from its end (the filter's tail, held back until this call).
    void finish(std::vector<float>& out);

    struct state;

  private:
    void run(const float* in, std::size_t count, std::vector<float>& out);
    std::unique_ptr<state> state_;
};

// Every frame `reader` holds, mixed to mono and resampled to `to_hz` as it is read, block by
// block; the reader's refusal and frame count are set as by `read_mono`. `show` follows the
// frames read against those the file announces.
std::vector<float> read_resampled(audio_reader& reader, double to_hz, const progress_fn& show);

// `samples` at `from_hz` resampled to `to_hz` with libsoxr's very high quality: a tone keeps
// its pitch and the length in seconds is kept to within one output sample.
std::vector<float> resample(std::span<const float> samples, double from_hz, double to_hz,
                            const progress_fn& show);

// The most frames a 16-bit mono WAV file holds: its sizes are 32-bit byte counts.
constexpr std::int64_t wav16_most_frames = (0xFFFF'FFFF - 36) / 2;

// A 16-bit mono PCM WAV file (44-byte header) of `samples` at `rate` Hz, each clamped to +/-1.
std::vector<std::uint8_t> wav16_file(std::span<const float> samples, int rate);
// The same file in parts, for one written a block at a time: its 44-byte header for `frames`
// samples (at most `wav16_most_frames`: more ends the run with "Illegal function call"), and the
// data bytes of `samples` (2 a sample).
std::vector<std::uint8_t> wav16_header(std::int64_t frames, int rate);
std::vector<std::uint8_t> wav16_data(std::span<const float> samples);

// The sample rate of every preview and decode the tool writes.
constexpr int preview_rate = 48000;

// DMC output levels played at `rate_hz` as the 16-bit mono 48 kHz WAV file open on output
// `channel`: level L as (L - 64) / 64 of full scale, resampled and written a block at a time, so
// that the longest stream's is never held whole; the header, which counts the frames, goes in
// last. `show` follows the levels written. The caller has checked that they fit a WAV file
// (`wav16_fits`).
void write_levels_wav(file_channels& files, int channel, std::span<const std::uint8_t> levels,
                      double rate_hz, const progress_fn& show);
// Whether `periods` levels at `rate_hz` fit that WAV file, with room for the resampler's few
// frames past their end.
bool wav16_fits(std::int64_t periods, double rate_hz);

}  // namespace tonerom
