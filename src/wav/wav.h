// The WAV file's size test, header tests and the DMC rate it plays at. Nothing is parsed: each
// field is read at a fixed byte position, whatever chunks the file holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tonerom {

// The largest WAV file accepted, in bytes (8 MiB less 128 KiB).
constexpr std::int64_t wav_size_limit = 8'257'536;

// The first 58 bytes of the WAV file (byte at 1-based position p is element p − 1); bytes past
// the end of a short file are 0.
using wav_header = std::array<std::uint8_t, 58>;

// The fatal message for a WAV file of `length` bytes, or empty when it passes.
std::string check_wav_size(std::int64_t length);

// The fatal message for a stereo file (channel byte at position 23 is 2) or a file of more than
// 8 bits per sample (the 16-bit field at positions 35-36), or empty when it passes.
std::string check_wav_header(const wav_header& header);

struct rate_choice {
    std::uint8_t dmc_rate_index = 0;  // 0 to 15, set only when `fatal_message` is empty
    std::string warning_message;
    std::string fatal_message;
};

// The DMC rate index for the sample rate in the 32-bit field at positions 25-28, with a warning
// for rates above what the DMC plays, or a fatal message for a rate it cannot take.
rate_choice select_rate_index(const wav_header& header);

}  // namespace tonerom
