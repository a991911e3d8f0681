#include <algorithm>
#include <cmath>

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {
namespace {

// A full-scale sample as the classic encoder's 8-bit unsigned sample; silence is 128, and so is
// a value that is not a number (a filter that overflowed).
std::uint8_t eight_bit(float sample) {
    if (std::isnan(sample)) return 128;
    return static_cast<std::uint8_t>(std::lround(std::clamp(127.5f * (sample + 1), 0.0f, 255.0f)));
}

}  // namespace

void encode_step(hifi_run& run) {
    const std::size_t stream_bytes = 16 * std::size_t{run.q} + 1;
    // Sample p is heard in DMC period p. Stream byte i is encoded from the eight periods where
    // the console first plays it, so a repeated chunk-boundary byte or a neutral byte costs its
    // eight periods and the rest of the stream keeps its time. Past the samples: silence.
    std::vector<std::uint8_t> buffer(8 * stream_bytes + 1, eight_bit(0));
    const std::vector<std::int32_t> played = played_sequence(run.q);
    std::size_t next = 0;
    for (std::size_t position = 0; position < played.size(); ++position) {
        if (played[position] != static_cast<std::int32_t>(next)) continue;
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t period = 8 * position + k;
            if (period < run.samples.size())
                buffer[1 + 8 * next + k] = eight_bit(run.samples[period]);
        }
        ++next;
    }
    run.stream.assign(stream_bytes, 0);
    delta_encoder encoder;
    encoder.encode_buffer(buffer, run.stream.data());
}

}  // namespace tonerom
