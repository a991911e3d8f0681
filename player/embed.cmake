# cmake -DINPUT=tonerom.dat -DOUTPUT=builtin_player.cpp -P embed.cmake
# Writes a C++ source whose builtin_player() returns the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
    message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){12})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from tonerom.dat by player/embed.cmake: the NES player, body then vectors.
#include \"builtin_player.h\"

namespace tonerom {
namespace {
constexpr std::uint8_t player_bytes[] = {
    ${bytes}
};
} // namespace

std::span<const std::uint8_t> builtin_player() { return player_bytes; }
} // namespace tonerom
")
