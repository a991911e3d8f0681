// export_fixture DIR NAME Q[,Q...] RATE_INDEX ORACLE: exports synthetic recordings of 16Q + 1
// bytes each to DIR through write_export (one is named NAME, several tone1, tone2...), packed as
// an image packs them, and writes to ORACLE the bytes the console must play, sound after sound,
// one line each: the index in the bank files (-1 for the neutral byte) and the byte, from
// played_sequence(q, start).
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
        std::fprintf(stderr, "usage: export_fixture DIR NAME Q[,Q...] RATE_INDEX ORACLE\n");
        return 2;
    }
    std::vector<tonerom::export_sound> sounds;
    std::vector<std::uint8_t> streams;
    for (const char* q_text = argv[3]; *q_text != '\0';) {
        char* end = nullptr;
        const auto q = static_cast<std::uint16_t>(std::strtol(q_text, &end, 10));
        const std::int64_t start = (static_cast<std::int64_t>(streams.size()) + 63) / 64 * 64;
        const std::vector<std::uint8_t> stream = synthetic_stream(q);
        streams.resize(static_cast<std::size_t>(start));
        streams.insert(streams.end(), stream.begin(), stream.end());
        sounds.push_back({"tone" + std::to_string(sounds.size() + 1), {start, q}});
        q_text = *end == ',' ? end + 1 : end;
    }
    if (sounds.size() == 1) sounds[0].name = argv[2];
    const auto rate = static_cast<std::uint8_t>(std::atoi(argv[4]));
    auto os = tonerom::make_posix_platform();
    try {
        tonerom::write_export(*os, argv[1], argv[2], streams, sounds, rate);
    } catch (const tonerom::unhandled_error& error) {
        std::fprintf(stderr, "export failed: %s\n", error.message.c_str());
        return 1;
    }
    FILE* oracle = std::fopen(argv[5], "w");
    if (!oracle) return 1;
    for (const tonerom::export_sound& sound : sounds)
        for (const std::int32_t index :
             tonerom::played_sequence(sound.place.q, sound.place.start)) {
            const std::int64_t at = sound.place.start + index;
            std::fprintf(oracle, "%ld %d\n", index < 0 ? -1L : static_cast<long>(at),
                         index < 0 ? tonerom::neutral_byte : streams[static_cast<std::size_t>(at)]);
        }
    return std::fclose(oracle) == 0 ? 0 : 1;
}
