// export_fixture DIR NAME Q RATE_INDEX ORACLE: exports a synthetic recording of 16Q + 1 bytes
// to DIR through write_export, and writes to ORACLE the bytes the console must play, one line
// each: the stream index (-1 for the neutral byte) and the byte, from played_sequence(q).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "export/export.h"
#include "nes/nes.h"

namespace {

// Deltas that follow two tones changing every 0.1 s with a little noise, from the player's
// start level: something to hear, and no stretch repeats.
std::vector<std::uint8_t> synthetic_stream(std::uint16_t q) {
    std::vector<std::uint8_t> stream(16 * std::size_t{q} + 1);
    int level = tonerom::player_start_level;
    std::uint32_t noise = 12345;
    double f1 = 0.004, f2 = 0.011;
    for (std::size_t bit = 0; bit < 8 * stream.size(); ++bit) {
        if (bit % 3300 == 0) {
            f1 = 0.002 + (bit / 3300 % 7) * 0.0011;
            f2 = 0.009 + (bit / 3300 % 5) * 0.0023;
        }
        noise = noise * 1103515245 + 12345;
        const double target = 64 + 30 * std::sin(f1 * bit * 6.2832) +
                              18 * std::sin(f2 * bit * 6.2832) + ((noise >> 16) % 9) - 4.0;
        const bool up = target > level;
        if (up) stream[bit / 8] |= static_cast<std::uint8_t>(1 << (bit % 8));
        level += up ? (level <= 125 ? 2 : 0) : (level >= 2 ? -2 : 0);
    }
    return stream;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: export_fixture DIR NAME Q RATE_INDEX ORACLE\n");
        return 2;
    }
    const auto q = static_cast<std::uint16_t>(std::atoi(argv[3]));
    const auto rate = static_cast<std::uint8_t>(std::atoi(argv[4]));
    const std::vector<std::uint8_t> stream = synthetic_stream(q);
    auto os = tonerom::make_posix_platform();
    try {
        tonerom::write_export(*os, argv[1], argv[2], stream, q, rate);
    } catch (const tonerom::unhandled_error& error) {
        std::fprintf(stderr, "export failed: %s\n", error.message.c_str());
        return 1;
    }
    FILE* oracle = std::fopen(argv[5], "w");
    if (!oracle) return 1;
    for (const std::int32_t index : tonerom::played_sequence(q))
        std::fprintf(oracle, "%d %d\n", index,
                     index < 0 ? tonerom::neutral_byte : stream[static_cast<std::size_t>(index)]);
    return std::fclose(oracle) == 0 ? 0 : 1;
}
