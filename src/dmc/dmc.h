// The classic run's delta encoder (the --dmc run, raw samples for trackers, is src/sample's):
// 8-bit samples to the DMC's 1-bit deltas, eight per byte, earliest delta in bit 0, and the two
// sample-length bytes that tell the player how much of it to play.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "dmc/facts.h"
#include "io/io.h"

namespace tonerom {

// The rate index (0 to 15) whose output rate is nearest to `hz`; the faster one on a tie.
int nearest_dmc_rate(double hz);

// The output periods at rate index `index` that a recording lasts, the last one whole: one of
// `seconds`, or of `frames` at `rate` Hz.
std::int64_t periods_lasting(double seconds, int index);
std::int64_t periods_lasting(std::int64_t frames, int rate, int index);

// Samples per full block, and the value that pads the last block to a whole byte of deltas.
constexpr long block_samples = 16384;
constexpr std::uint8_t fill_sample = 85;

struct sample_length {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
};

// Q = (L − 59) ÷ 128 for a WAV file of L bytes, in 16-byte units of delta stream less one (the
// player plays 16 × Q + 1 bytes), split into its high and low byte.
sample_length sample_length_bytes(std::int64_t wav_length);

// Turns buffers of samples into delta bytes. The alternating bit that answers a flat stretch
// carries over from call to call, so the bytes do not depend on how the samples are split.
class delta_encoder {
  public:
    // `buffer` holds 8k + 1 samples: the one before the block, then the block's own 8k. Writes k
    // bytes to `out` and returns k.
    std::size_t encode_buffer(std::span<const std::uint8_t> buffer, std::uint8_t* out);
    bool alternating_bit() const { return alternating_; }
    void set_alternating_bit(bool bit) { alternating_ = bit; }

  private:
    bool alternating_ = false;
};

// The block loop: reads the samples from position 59 of channel 1 in blocks of 16384, writes
// the delta bytes to channel 2 in order, and calls `show_block_progress(i, N)` after each full
// block i of N.
void encode_wav_data(file_channels& files,
                     const std::function<void(long index, long blocks)>& show_block_progress);

}  // namespace tonerom
