// The NES players built from the 6502 sources in this folder, one per cartridge board.
#pragma once

#include <cstdint>
#include <span>

#include "nes/nes.h"

namespace tonerom {

// The bytes of the player built for `kind` ("tonerom.dat" for mapper 17, "tonerom-mmc3.dat" for
// MMC3, "tonerom-mmc5.dat" for MMC5): the body (linked to run from CPU $E000, its first byte the
// neutral delta byte 0x55), then six vector bytes (NMI, RESET, IRQ, low byte first).
std::span<const std::uint8_t> builtin_player(board kind);

// The menu player of an image of several recordings, in the same form ("tonerom-menu.dat",
// "tonerom-menu-mmc3.dat", "tonerom-menu-mmc5.dat"): it reads the recording table
// (menu_count_offset and on in nes.h) in place of the parameter block and title, and plays each
// recording by the fixed plan from its start.
std::span<const std::uint8_t> builtin_menu_player(board kind);

// The CHR ROM of an image for `kind` ("tonerom-tiles.chr", `chr_rom_bytes` holding the tiles both
// players draw with) on MMC5; empty on the boards whose players upload them to CHR RAM.
std::span<const std::uint8_t> builtin_chr_rom(board kind);

// The PCM player in the same form ("tonerom-pcm-mmc3.dat", "tonerom-pcm-mmc5.dat"): it reads the
// PCM parameter block (nes/pcm.h) and writes the levels to $4011 one a period. It is built for
// MMC3 and MMC5, not mapper 17.
std::span<const std::uint8_t> builtin_pcm_player(board kind);
// The NSF player ("tonerom-nsf.dat"): the code of an NSF's bank 0, linked to run from
// `nsf_load_address`, its first byte the silent byte 0, before the tables at
// `nsf_chunk_bank_offset` (src/nsf/nsf.h).
std::span<const std::uint8_t> builtin_nsf_player();

}  // namespace tonerom
