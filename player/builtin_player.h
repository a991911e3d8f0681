// The NES player built from the 6502 sources in this folder.
#pragma once

#include <cstdint>
#include <span>

namespace tonerom {

// The bytes of "tonerom.dat" as built: the player body (linked to run from CPU $E000, its first
// byte the neutral delta byte 0x55), then six vector bytes (NMI, RESET, IRQ, low byte first).
std::span<const std::uint8_t> builtin_player();

} // namespace tonerom
