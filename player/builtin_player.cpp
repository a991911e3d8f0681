#include "builtin_player.h"

namespace tonerom {

namespace embedded {
// Written by embed.cmake from each board's linked player.
std::span<const std::uint8_t> player_mapper17();
std::span<const std::uint8_t> player_mmc3();
std::span<const std::uint8_t> player_menu_mapper17();
std::span<const std::uint8_t> player_menu_mmc3();
std::span<const std::uint8_t> player_nsf();
}  // namespace embedded

std::span<const std::uint8_t> builtin_player(board kind) {
    return kind == board::mmc3 ? embedded::player_mmc3() : embedded::player_mapper17();
}

std::span<const std::uint8_t> builtin_menu_player(board kind) {
    return kind == board::mmc3 ? embedded::player_menu_mmc3() : embedded::player_menu_mapper17();
}

std::span<const std::uint8_t> builtin_nsf_player() {
    return embedded::player_nsf();
}

}  // namespace tonerom
