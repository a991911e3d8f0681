// The classic run's encoder (the --dmc run is src/sample): 8-bit samples to the DMC's 1-bit
// deltas, the sample-length bytes, and the DMC rate nearest a frequency.
#include "dmc/dmc.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tonerom {
namespace {

// The steps between consecutive samples of a stretch of up to 64 steps, as masks in which bit i
// stands for the step from sample i to sample i + 1: `rises` for a rise of 2 or more, `flats`
// for a step of at most 1 either way. A fall of 2 or more is in neither.
struct step_masks {
    std::uint64_t rises = 0;
    std::uint64_t flats = 0;
};

// A multiple of 8 steps up to 64, one byte's eight at a time, with no branches: the portable
// form, and the rest of a buffer after the last whole 64.
step_masks classify_steps(const std::uint8_t* s, unsigned steps) {
    step_masks m;
    for (unsigned g = 0; g < steps; g += 8) {
        unsigned rises = 0;
        unsigned flats = 0;
        // Unrolled, the shifts are constants.
#pragma GCC unroll 8
        for (unsigned n = 0; n < 8; ++n) {
            const int step = s[g + n + 1] - s[g + n];
            rises |= unsigned{step > 1} << n;
            flats |= unsigned{static_cast<unsigned>(step + 1) <= 2} << n;
        }
        m.rises |= std::uint64_t{rises} << g;
        m.flats |= std::uint64_t{flats} << g;
    }
    return m;
}

#if defined(__SSE2__)
// 16 steps (17 samples) in one vector each way; bit i of the masks for step i.
[[gnu::always_inline]] inline void classify_16_steps(const std::uint8_t* s, std::uint64_t& rises,
                                                     std::uint64_t& flats) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
    // Unsigned saturating differences: `up` is the rise (0 for a fall), `down` the fall.
    const __m128i up = _mm_subs_epu8(cur, prev);
    const __m128i down = _mm_subs_epu8(prev, cur);
    // x − 1 saturates to 0 exactly when x is at most 1.
    const __m128i small_up = _mm_cmpeq_epi8(_mm_subs_epu8(up, one), zero);
    const __m128i small_step = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_or_si128(up, down), one), zero);
    rises = ~static_cast<std::uint64_t>(_mm_movemask_epi8(small_up)) & 0xFFFF;
    flats = static_cast<std::uint64_t>(_mm_movemask_epi8(small_step));
}
#endif

// Exactly 64 steps (65 samples), sixteen at a time where the machine has 16-byte vectors.
[[gnu::always_inline]] inline step_masks classify_64_steps(const std::uint8_t* s) {
#if defined(__SSE2__)
    std::uint64_t r0, r1, r2, r3, f0, f1, f2, f3;
    classify_16_steps(s, r0, f0);
    classify_16_steps(s + 16, r1, f1);
    classify_16_steps(s + 32, r2, f2);
    classify_16_steps(s + 48, r3, f3);
    return {r0 | r1 << 16 | r2 << 32 | r3 << 48, f0 | f1 << 16 | f2 << 32 | f3 << 48};
#else
    return classify_steps(s, 64);
#endif
}

// The deltas of the steps in `m`: a rise is a 1, a fall a 0, and the k-th flat step (from 0)
// takes the alternating bit flipped k times. Leaves the bit as the step after the last finds it.
[[gnu::always_inline]] inline std::uint64_t delta_bits(const step_masks& m,
                                                       std::uint64_t& alternating) {
    // Prefix parity: bit i of `through` is the parity of the flat steps 0..i, so bit i of
    // `through << 1` is the number of flat steps before step i, modulo 2.
    std::uint64_t through = m.flats;
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    through ^= through << 8;
    through ^= through << 16;
    through ^= through << 32;
    const std::uint64_t flips = (through << 1) ^ (0 - alternating);
    alternating ^= through >> 63;
    return m.rises | (m.flats & flips);
}

// Bytes of deltas, earliest delta in bit 0 of the first byte, whatever the machine's byte order.
void put_bytes(std::uint64_t bits, std::uint8_t* out, unsigned count) {
    for (unsigned b = 0; b < count; ++b) out[b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

[[gnu::always_inline]] inline void put_8_bytes(std::uint64_t bits, std::uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(out, &bits, 8);
    else
        put_bytes(bits, out, 8);
}

}  // namespace

int nearest_dmc_rate(double hz) {
    int best = 15;
    for (int index = 14; index >= 0; --index)
        if (std::abs(dmc_rate_hz(index) - hz) < std::abs(dmc_rate_hz(best) - hz)) best = index;
    return best;
}

std::int64_t periods_lasting(double seconds, int index) {
    return std::llround(std::ceil(seconds * dmc_rate_hz(index)));
}

std::int64_t periods_lasting(std::int64_t frames, int rate, int index) {
    return std::llround(std::ceil(static_cast<double>(frames) * dmc_rate_hz(index) / rate));
}

sample_length sample_length_bytes(std::int64_t wav_length) {
    const std::int64_t q = (wav_length - 59) / 128;  // truncates toward zero: short files give 0
    return {byte_value(static_cast<long>(q / 256)), static_cast<std::uint8_t>(q & 255)};
}

std::size_t delta_encoder::encode_buffer(std::span<const std::uint8_t> buffer, std::uint8_t* out) {
    assert(buffer.size() % 8 == 1);
    const std::size_t bytes = buffer.size() / 8;
    const std::uint8_t* s = buffer.data();
    std::uint64_t alternating = alternating_;
    std::size_t done = 0;
    // Eight bytes at a time read samples up to s[8 * done + 64], still inside the buffer.
    for (; done + 8 <= bytes; done += 8)
        put_8_bytes(delta_bits(classify_64_steps(s + 8 * done), alternating), out + done);
    if (done < bytes) {
        const auto rest = static_cast<unsigned>(bytes - done);
        put_bytes(delta_bits(classify_steps(s + 8 * done, 8 * rest), alternating), out + done,
                  rest);
    }
    alternating_ = alternating != 0;
    return bytes;
}

void encode_wav_data(file_channels& files,
                     const std::function<void(long index, long blocks)>& show_block_progress) {
    const std::int64_t data = files.length(1) - 58;
    const long blocks = static_cast<long>(data / block_samples);
    const long rest = static_cast<long>(data - block_samples * blocks);
    std::array<std::uint8_t, block_samples + 8> buffer;
    std::array<std::uint8_t, block_samples / 8 + 1> out;
    delta_encoder encoder;
    for (long i = 0; i < blocks; ++i) {
        // One sample of overlap: the last one before the block is the first one's predecessor.
        files.read(1, block_samples * i + 58, std::span(buffer.data(), block_samples + 1));
        const std::size_t k =
            encoder.encode_buffer(std::span(buffer.data(), block_samples + 1), out.data());
        files.write(2, std::span(out.data(), k));
        show_block_progress(i, blocks);
    }
    if (rest <= 0) return;
    const std::size_t length = static_cast<std::size_t>(rest) + 1;
    files.read(1, block_samples * blocks + 58, std::span(buffer.data(), length));
    const std::size_t padded = length + (rest % 8 ? 8 - rest % 8 : 0);
    std::fill(buffer.begin() + static_cast<long>(length),
              buffer.begin() + static_cast<long>(padded), fill_sample);
    const std::size_t k = encoder.encode_buffer(std::span(buffer.data(), padded), out.data());
    files.write(2, std::span(out.data(), k));
}

}  // namespace tonerom
