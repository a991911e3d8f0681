// The image builder: the PRG size for a delta stream, and the iNES image made of the header, the
// player template, the parameter block, the template's vector bytes and the delta stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/io.h"

namespace tonerom {

// Where the image puts things, as PRG offsets (0-based from the first byte after the header).
constexpr std::int64_t parameter_block_offset = 0x1000;
constexpr std::int64_t delta_stream_offset = 0x2000;
constexpr std::int64_t header_bytes = 16;
// The player maps the stream area into the DMC's reach 8 KiB at a time: a window, 512 units of
// 16 bytes (a DMC length unit), then the byte the player's own bank puts after it.
constexpr std::int64_t window_bytes = 8192;
constexpr std::int64_t window_units = window_bytes / 16;
constexpr std::int64_t vector_bytes = 6;
// The last-bank copy of the template body stops short of the vectors.
constexpr std::int64_t last_bank_body_limit = window_bytes - vector_bytes;
constexpr const char* template_name = "tonerom.dat";
// A player template given by name is its code, which must end before the parameter block the
// image writes over it, then its vectors.
constexpr std::int64_t largest_template_bytes = parameter_block_offset + vector_bytes;

// The PRG bank count, in banks of 16 KiB, for a delta stream of `stream_length` bytes: the
// smallest power of two from 2 whose area leaves 8 KiB before the stream and at least 8 KiB
// after it. Above 2,080,768 bytes the count no longer fits the header (256 or more).
long prg_bank_count(std::int64_t stream_length);

// The cartridge board an image is written for: the 8 KiB-banked copier board (mapper 17), MMC3
// (mapper 4), which every emulator and flash cartridge runs, up to 32 banks of 16 KiB, or MMC5
// (mapper 5), which every emulator runs up to 64 banks, rendering from 8 KiB of CHR ROM.
enum class board { mapper17, mmc3, mmc5 };

// The CHR ROM an MMC5 image carries after its PRG: one 8 KiB pattern table of the player's tiles.
constexpr std::int64_t chr_rom_bytes = 8192;

// Set in the rate byte of the parameter block: the player cuts the stream into DMC chunks by the
// fixed plan below instead of choosing boundaries by their bytes, so the tool knows every byte
// the console plays. The classic run leaves it clear.
constexpr std::uint8_t fixed_plan_flag = 0x80;
// The 16-byte units from one fixed-plan boundary to the next: the farthest a DMC chunk of at most
// 255 units reaches on a 64-byte boundary. A full window's chunks are units [0, 252], [252, 504]
// and [504, 512], unit 512 being the neutral byte.
constexpr std::int64_t plan_step_units = 252;
// Where the title the player shows sits (PRG offset, zero-terminated); all zero shows "TONEROM".
constexpr std::int64_t title_offset = 0x1010;
// The most characters of a title the player's screen line shows (the builder cuts the rest).
constexpr std::int64_t title_max_length = 28;
// The byte the console plays at the end of each full 8 KiB window (the player's first byte).
constexpr std::uint8_t neutral_byte = 0x55;
// The DMC output level the player sets before the first byte of a recording.
constexpr int player_start_level = 64;

// The recording table of an image of several recordings (its menu player's, in place of the
// parameter block and title), all PRG offsets in 8 KiB bank 0. The count of recordings, then per
// recording i, one byte each at offset + i: the 8 KiB bank of its first byte, that byte's offset in
// the bank in 64-byte units (its DMC start at $C000), Q high and low (16Q + 1 bytes) and the rate
// byte (fixed_plan_flag | DMC rate index); its title (as title_text writes it, zero-filled) at
// menu_title_offset + menu_title_stride x i. Slots past the count stay zero.
constexpr std::int64_t menu_count_offset = 0x1000;
constexpr std::int64_t menu_bank_offset = 0x1040;
constexpr std::int64_t menu_unit_offset = 0x1080;
constexpr std::int64_t menu_q_high_offset = 0x10C0;
constexpr std::int64_t menu_q_low_offset = 0x1100;
constexpr std::int64_t menu_rate_offset = 0x1140;
constexpr std::int64_t menu_title_offset = 0x1200;
constexpr std::int64_t menu_title_stride = 32;
constexpr int menu_most_recordings = 64;

// Recordings of one image lie back to back in the stream area (from PRG `delta_stream_offset`),
// each starting on a DMC address: a multiple of this many bytes from the area's start.
constexpr std::int64_t stream_alignment = 64;

// The order in which the console plays the 16Q + 1 bytes of a fixed-plan stream that starts
// `start` bytes into the stream area (a multiple of `stream_alignment`; only its place in its
// 8 KiB window matters): 0-based stream byte indices, an index twice in a row where a chunk
// boundary repeats its byte, and -1 for the neutral byte that ends each full window. The first
// window is played from the stream's first byte on, its chunks cut as a whole window's are.
std::vector<std::int32_t> played_sequence(std::uint16_t q, std::int64_t start = 0);

// How many bytes the console plays for a fixed-plan stream of 16Q + 1 bytes from `start` (the
// length of `played_sequence(q, start)`).
std::int64_t played_byte_count(std::uint16_t q, std::int64_t start = 0);

// The smallest Q whose played bytes from `start` last at least `periods` DMC output periods (8 a
// byte), or none when even Q = 65535 is too short.
std::optional<std::uint16_t> q_for_periods(std::int64_t periods, std::int64_t start = 0);

// The bytes the console plays of a fixed-plan stream (`stream` holds its 16Q + 1 bytes) from
// `start`, in order: `played_sequence(q, start)` with each index's byte and the neutral byte.
std::vector<std::uint8_t> played_bytes(std::span<const std::uint8_t> stream, std::uint16_t q,
                                       std::int64_t start = 0);

// The DMC output level after each of the 8 x `played_byte_count(q, start)` periods of a
// fixed-plan stream (`stream` holds its 16Q + 1 bytes), from the player's start level: each bit
// moves the level by 2, up for a 1, within 0 to 127.
std::vector<std::uint8_t> played_levels(std::span<const std::uint8_t> stream, std::uint16_t q,
                                        std::int64_t start = 0);

// The level after each period of a played order, `sequence` (stream byte indices; -1 plays the
// neutral byte), of `bytes`, from `level`.
std::vector<std::uint8_t> played_levels(std::span<const std::int32_t> sequence,
                                        std::span<const std::uint8_t> bytes, int level);

// Where a stream lies in the stream area, and its Q (16Q + 1 bytes).
struct stream_place {
    std::int64_t start = 0;
    std::uint16_t q = 0;
    std::int64_t end() const { return start + 16 * std::int64_t{q} + 1; }
    bool operator==(const stream_place&) const = default;
};

// The places of recordings of `periods` DMC output periods each, packed in order: the first at
// 0, each next one on the first 64-byte boundary after the end of the one before it, each
// stream as short as lasts its periods from where it starts. None when one of them is longer
// than Q = 65535 plays from its place.
std::optional<std::vector<stream_place>> pack_streams(std::span<const std::int64_t> periods);

// The DMC output level after each period of `bytes` played once, in order, from `level` (0 to
// 127): a sample from one DMC start, as a tracker or game engine plays it.
std::vector<std::uint8_t> one_start_levels(std::span<const std::uint8_t> bytes, int level);

// The most 16 KiB PRG banks an image for `kind` has: 64 (1 MiB) on mapper 17 and MMC5, 32
// (512 KiB) on MMC3.
long most_banks(board kind);

// The largest Q whose stream of 16Q + 1 bytes fits an image for `kind`: in `most_banks`, and in
// the 16-bit length field.
std::uint16_t largest_q(board kind);

// The bytes the builder writes for `title` (UTF-8) at `title_offset` before its terminating
// zero: lower case letters upper-cased to the player's font (A-Z, 0-9, blank and ! - . :), the
// accented Latin letters folded to theirs (É as E, ß as SS), '_' and other white space as
// blanks, any other character as '-', blanks at either end dropped, at most `title_max_length`
// characters. Empty: the player shows "TONEROM".
std::string title_text(std::string_view title);

// A recording of an image of several, as the menu player's table names it (its stream's place
// and Q are the builder's).
struct menu_recording {
    std::uint8_t dmc_rate_index = 0;  // the rate byte: fixed_plan_flag | DMC rate index
    std::string title;                // written as `title_text` makes it
};

struct image_request {
    std::string base_name;
    std::uint8_t sample_length_high = 0;
    std::uint8_t sample_length_low = 0;
    std::uint8_t dmc_rate_index = 0;
    // The player used when the current directory has no "tonerom.dat"; with none, a missing
    // template ends the run with "File not found".
    std::span<const std::uint8_t> builtin_template;
    // When not empty, the player template is read from this file instead (on channel 1).
    std::string template_path;
    board board_kind = board::mapper17;
    // The `chr_rom_bytes` written after the PRG of an MMC5 image (the built-in tiles), cut or
    // padded with zeros to that size; unused on the boards that render from CHR RAM.
    std::span<const std::uint8_t> chr_rom;
    // Shown by the player instead of "TONEROM"; empty leaves the title bytes zero.
    std::string title;
    // Whether a "tonerom.dat" in the current directory takes the built-in player's place.
    bool folder_template = true;
    // For an image of several recordings, one for each stream: the recording table is written in
    // place of the parameter block and title above, for the menu player the template then is.
    std::vector<menu_recording> menu;
    // When not empty, written at `parameter_block_offset` in place of the three bytes above, for
    // a player that reads a block of another form (the PCM player's, nes/pcm.h).
    std::vector<std::uint8_t> parameter_block;
};

// The iNES header of an image of `banks` banks of 16 KiB for `kind`: mapper 17 as the classic run
// has always written it (flags 0x10 0x10), MMC3 as iNES mapper 4 (flags 0x40 0x00), both with no
// CHR ROM, so 8 KiB of CHR RAM; MMC5 as iNES mapper 5 (flags 0x50 0x00) with one 8 KiB bank of
// CHR ROM; bytes 8-15 zero. A count the header cannot hold (above 255) or the board cannot map
// (MMC3 above 32, MMC5 above 64) ends the run with "Illegal function call".
std::array<std::uint8_t, 16> ines_header(long banks, board kind);

// Where an image puts its streams and how large it is, as the builder chose it.
struct image_layout {
    long banks = 0;                // PRG banks of 16 KiB
    std::int64_t image_bytes = 0;  // the file: the header, the PRG (or the template's body,
                                   // when that is longer) and an MMC5 image's CHR ROM
    std::vector<std::int64_t> stream_offsets;  // each stream's PRG offset, in the order given
    std::int64_t prg_bytes() const { return banks * std::int64_t{16384}; }
};

// The PRG offsets of streams of these lengths, in order: the first at `delta_stream_offset`,
// each next one on the first 64-byte boundary after the end of the one before it (as
// `pack_streams` places them), and the bank count that holds them all.
image_layout image_layout_for(std::span<const std::int64_t> stream_lengths);

// The recording table's bytes, from `menu_count_offset` to the last title slot's end, of the
// recordings whose streams of `lengths` bytes (16Q + 1 each) `layout` places.
std::vector<std::uint8_t> recording_table(const image_layout& layout,
                                          std::span<const std::int64_t> lengths,
                                          std::span<const menu_recording> recordings);

// The first place a stream may start after one that ends `end` bytes into the stream area.
constexpr std::int64_t next_stream_start(std::int64_t end) {
    return (end + stream_alignment - 1) / stream_alignment * stream_alignment;
}

// The streams an image holds, each as its bytes.
using image_streams = std::span<const std::span<const std::uint8_t>>;

// Streams the builder reads a block at a time as it copies them, for a caller whose stream is a
// file it opens only once the image is open: `open` returns each stream's length; `read` fills
// `data` from byte `offset` (0-based) of stream `index`; `close` is called after the image is
// closed.
struct stream_reader {
    std::function<std::vector<std::int64_t>()> open;
    std::function<void(std::size_t index, std::int64_t offset, std::span<std::uint8_t> data)> read;
    std::function<void()> close;
};

// Builds base name + ".nes" from the template (`template_path`, else "tonerom.dat", both on
// channel 1, else the built-in one), a new image (channel 2) for `board_kind` and the streams
// laid out by `image_layout_for`, calling `show_build_stage(1..6)` after each writing step; a
// title, when there is one, is written with the parameter block (stage 4), or the recording
// table for a `menu`, and an MMC5 image's CHR ROM with the vectors (stage 5). An MMC3 image holds
// at most 32 banks of 16 KiB, an MMC5 one 64 (`largest_q`). Returns the layout, with the image
// complete under its name and channels 1 and 2 closed.
image_layout build_nes_image(file_channels& files, const image_request& request,
                             image_streams streams,
                             const std::function<void(int stage)>& show_build_stage);
image_layout build_nes_image(file_channels& files, const image_request& request,
                             const stream_reader& streams,
                             const std::function<void(int stage)>& show_build_stage);

}  // namespace tonerom
