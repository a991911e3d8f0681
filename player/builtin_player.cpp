/*
 * Maps a cartridge board to one of the embedded byte spans declared below and returns that span as
 * it is, keeping no state and needing no order of calls.
 */
#include "builtin_player.h"

#include <cassert>

namespace tonerom {

namespace embedded {
// Written by embed.cmake from each board's linked player, and from the tiles.
std::span<const std::uint8_t> player_mapper17();
std::span<const std::uint8_t> player_mmc3();
std::span<const std::uint8_t> player_mmc5();
std::span<const std::uint8_t> player_menu_mapper17();
std::span<const std::uint8_t> player_menu_mmc3();
std::span<const std::uint8_t> player_menu_mmc5();
std::span<const std::uint8_t> player_tiles();
std::span<const std::uint8_t> player_pcm_mmc3();
std::span<const std::uint8_t> player_pcm_mmc5();
std::span<const std::uint8_t> player_nsf();
}  // namespace embedded

std::span<const std::uint8_t> builtin_player(board kind) {
    switch (kind) {
        case board::mmc3:
            return embedded::player_mmc3();
        case board::mmc5:
            return embedded::player_mmc5();
        case board::mapper17:
            break;
    }
    // Reached by mapper17's `break`, and by a value outside the named boards, so no path ends
    // without a span. Having no `default` lets the compiler warn when a new board lacks a case.
    return embedded::player_mapper17();
}

std::span<const std::uint8_t> builtin_menu_player(board kind) {
    switch (kind) {
        case board::mmc3:
            return embedded::player_menu_mmc3();
        case board::mmc5:
            return embedded::player_menu_mmc5();
        case board::mapper17:
            break;
    }
    return embedded::player_menu_mapper17();
}

std::span<const std::uint8_t> builtin_chr_rom(board kind) {
    // The empty span is spelled out because a conditional expression cannot take a bare `{}`.
    return kind == board::mmc5 ? embedded::player_tiles() : std::span<const std::uint8_t>();
}

std::span<const std::uint8_t> builtin_pcm_player(board kind) {
    // Callers must rule out mapper17 first: the line below tells only MMC5 from the rest.
    assert(kind != board::mapper17);
    return kind == board::mmc5 ? embedded::player_pcm_mmc5() : embedded::player_pcm_mmc3();
}

std::span<const std::uint8_t> builtin_nsf_player() {
    return embedded::player_nsf();
}

}  // namespace tonerom
