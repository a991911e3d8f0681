// Level tracking, the target level of a sample, and the fidelity of a stream as played.
#include <array>
#include <cmath>

#include "encode/encode.h"
#include "fidelity/fidelity.h"

namespace tonerom {

// Turns a target into DMC bits by following it greedily, and scores what a stream plays against
// the recording. Tracking works in playing order, one byte for each entry of the sequence, and
// copies the result into the stream's own layout only at the end; negative entries have no place
// there and are dropped, and where an index recurs the last byte played stays. The fidelity
// functions all end in one measurement, differing in whether they start from a stream, levels or
// mixer outputs.
void store_played(std::span<const std::int32_t> sequence, std::span<const std::uint8_t> played,
                  std::span<std::uint8_t> stream) {
    for (std::size_t b = 0; b < sequence.size(); ++b)
        if (sequence[b] >= 0) stream[static_cast<std::size_t>(sequence[b])] = played[b];
}

fidelity_figures played_fidelity(std::span<const float> samples, const encoded_stream& stream,
                                 double rate_hz, const band& b) {
    return played_fidelity(samples, played_levels(stream.bytes, stream.q, stream.start), rate_hz,
                           b);
}

namespace {

// The lag passed on to the measurement, in periods: at 33000 Hz, 0.002 * 33000 = 66.
int two_ms(double rate_hz) {
    return static_cast<int>(std::lround(0.002 * rate_hz));
}

}  // namespace

fidelity_figures played_fidelity(std::span<const float> samples,
                                 std::span<const std::uint8_t> levels, double rate_hz,
                                 const band& b) {
    return measure_fidelity(samples, levels, rate_hz, b, two_ms(rate_hz));
}

fidelity_figures played_fidelity(std::span<const float> samples, std::span<const float> heard,
                                 double rate_hz, const band& b) {
    return measure_fidelity(samples, heard, rate_hz, b, two_ms(rate_hz));
}

fidelity_figures heard_fidelity(std::span<const float> samples,
                                std::span<const std::uint8_t> levels, double rate_hz, const band& b,
                                int lag) {
    // The curve is worked out once for each of the 128 levels, not once a sample.
    std::array<float, 128> outputs{};
    for (std::size_t level = 0; level < outputs.size(); ++level)
        outputs[level] = static_cast<float>(mixer_output(static_cast<double>(level)));
    return measure_fidelity(samples, levels, outputs, rate_hz, b, lag, 1);
}

// Silence lands on the player's start level, and -20 dB gives a tenth of the full-scale swing.
// Nothing is clamped, so a loud sample's target may lie beyond the levels.
float target_level(float sample, double gain_db) {
    const double scale = full_scale_levels * std::pow(10.0, gain_db / 20);
    return static_cast<float>(player_start_level + scale * sample);
}

void track_stream(std::span<const std::int32_t> sequence, std::span<const float> target,
                  std::span<std::uint8_t> stream, int level, int end_level) {
    const end_table end(sequence, end_level);
    // Indexed by p / 8 below, so the sequence must hold at least an entry for every 8 targets.
    std::vector<std::uint8_t> played(sequence.size(), 0);
    std::uint64_t history = 0;
    for (std::int64_t p = 0; p < static_cast<std::int64_t>(target.size()); ++p) {
        const auto b = static_cast<std::size_t>(p / 8);
        const int bit_index = static_cast<int>(p % 8);
        // A target equal to the level steps down.
        bool bit = target[static_cast<std::size_t>(p)] > static_cast<float>(level);
        switch (played_rule_of(sequence, b)) {
            case played_rule::neutral:
                bit = (neutral_byte >> bit_index) & 1;
                break;
            case played_rule::repeat:
                // The newest bit is bit 0, so bit 7 is the one played 8 periods ago: the same
                // position in the byte before.
                bit = (history >> 7) & 1;
                break;
            case played_rule::free:
                // Only free bits can steer towards the end level, so a step that would put it out
                // of reach gives way to its opposite, whatever the target asks.
                if (!end.reachable(p, next_level(level, bit), history << 1 | bit)) bit = !bit;
                break;
        }
        level = next_level(level, bit);
        history = history << 1 | bit;
        played[b] |= static_cast<std::uint8_t>(bit << bit_index);
    }
    store_played(sequence, played, stream);
}

}  // namespace tonerom
