#include "dmc/dmc.h"

#include <array>
#include <bit>
#include <cassert>

namespace tonerom {
namespace {

// For a mask of the bits that take the alternating bit (a step of at most 1), the values those
// bits get when the alternating bit starts at 0: the bits of odd rank, counted from bit 0.
// Starting at 1 gives the bits of even rank instead.
constexpr std::array<std::uint8_t, 256> odd_rank_bits = [] {
    std::array<std::uint8_t, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int rank = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(mask >> bit & 1)) continue;
            if (rank++ & 1)
                table[static_cast<std::size_t>(mask)] |= static_cast<std::uint8_t>(1 << bit);
        }
    }
    return table;
}();

}  // namespace

sample_length sample_length_bytes(std::int64_t wav_length) {
    const std::int64_t q = (wav_length - 59) / 128;  // truncates toward zero: short files give 0
    return {byte_value(static_cast<long>(q / 256)), static_cast<std::uint8_t>(q & 255)};
}

std::size_t delta_encoder::encode_buffer(std::span<const std::uint8_t> buffer, std::uint8_t* out) {
    assert(buffer.size() % 8 == 1);
    const std::size_t bytes = buffer.size() / 8;
    const std::uint8_t* s = buffer.data();
    unsigned alternating = alternating_;
    for (std::size_t g = 0; g < bytes; ++g, s += 8) {
        unsigned rises = 0;
        unsigned flats = 0;
        for (int n = 0; n < 8; ++n) {
            const int prev = s[n];
            const int cur = s[n + 1];
            rises |= static_cast<unsigned>(cur > prev + 1) << n;
            flats |= static_cast<unsigned>(cur >= prev - 1 && cur <= prev + 1) << n;
        }
        const unsigned odd = odd_rank_bits[flats];
        const unsigned flat_bits = alternating ? flats & ~odd : odd;
        out[g] = static_cast<std::uint8_t>(rises | flat_bits);
        alternating ^= static_cast<unsigned>(std::popcount(flats)) & 1;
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
