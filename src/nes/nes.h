// The image builder: the PRG size for a delta stream, and the iNES image made of the header, the
// player template, the parameter block, the template's vector bytes and the delta stream.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "io/io.h"

namespace tonerom {

// Where the image puts things, as PRG offsets (0-based from the first byte after the header).
constexpr std::int64_t parameter_block_offset = 0x1000;
constexpr std::int64_t delta_stream_offset = 0x2000;
constexpr std::int64_t header_bytes = 16;
constexpr std::int64_t vector_bytes = 6;
// The last-bank copy of the template body stops short of the vectors.
constexpr std::int64_t last_bank_body_limit = 8192 - vector_bytes;
constexpr const char* template_name = "tonerom.dat";

// The PRG bank count, in banks of 16 KiB, for a delta stream of `stream_length` bytes: the
// smallest power of two from 2 whose area leaves 8 KiB before the stream and at least 8 KiB
// after it. Above 2,080,768 bytes the count no longer fits the header (256 or more).
long prg_bank_count(std::int64_t stream_length);

struct image_request {
    std::string base_name;
    std::uint8_t sample_length_high = 0;
    std::uint8_t sample_length_low = 0;
    std::uint8_t dmc_rate_index = 0;
    // The player used when the current directory has no "tonerom.dat"; with none, a missing
    // template ends the run with "File not found".
    std::span<const std::uint8_t> builtin_template;
};

// Builds base name + ".nes" from the template ("tonerom.dat" on channel 1, or the built-in one), a
// new image (channel 2) and the delta stream base name + ".snd" (channel 4), calling
// `show_build_stage(1..6)` after each writing step. Returns with the image complete under its name
// and the three channels closed.
void build_nes_image(file_channels& files, const image_request& request,
                     const std::function<void(int stage)>& show_build_stage);

}  // namespace tonerom
