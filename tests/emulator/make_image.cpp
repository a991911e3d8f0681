// Test-only image maker for the emulator tests: builds NAME.nes from NAME.snd through
// build_nes_image with a chosen board, plan flag and title, the player built into the tool;
// or, through the same builder, an image of several recordings for the menu player (their
// streams packed from PRG $2000, each on the next 64-byte boundary, and the recording table).
//
//   make_image NAME Q RATE_INDEX mapper17|mmc3|mmc5 fixed|chosen [TITLE]
//   make_image --menu NAME mapper17|mmc3|mmc5 STREAM RATE_INDEX TITLE [STREAM RATE_INDEX TITLE]...
//                                (each STREAM file holds 16Q + 1 bytes; writes NAME.nes and
//                                prints "bank unit Q" of each recording)
//   make_image --played Q [START]  prints played_sequence(Q, START), one stream index a line
//                                (-1: $E000); START: bytes into the stream area, default 0
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "builtin_player.h"
#include "nes/nes.h"

namespace {

int usage() {
    std::fputs(
        "usage: make_image NAME Q RATE_INDEX mapper17|mmc3|mmc5 fixed|chosen [TITLE]\n"
        "       make_image --menu NAME mapper17|mmc3|mmc5 STREAM RATE_INDEX TITLE...\n"
        "       make_image --played Q [START]\n",
        stderr);
    return 2;
}

int print_played(long q, long start) {
    if (q < 0 || q > 65535 || start < 0 || start % tonerom::stream_alignment != 0) return usage();
    for (const std::int32_t index : tonerom::played_sequence(static_cast<std::uint16_t>(q), start))
        std::printf("%d\n", index);
    return 0;
}

// The board a word names, or none.
std::optional<tonerom::board> board_named(const std::string& name) {
    if (name == "mapper17") return tonerom::board::mapper17;
    if (name == "mmc3") return tonerom::board::mmc3;
    if (name == "mmc5") return tonerom::board::mmc5;
    return std::nullopt;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int make_menu_image(int argc, char** argv) {
    using namespace tonerom;
    const std::optional<board> kind = board_named(argv[3]);
    const int recordings = (argc - 4) / 3;
    if ((argc - 4) % 3 != 0 || recordings < 1 || recordings > menu_most_recordings || !kind)
        return usage();
    image_request request;
    request.base_name = argv[2];
    request.board_kind = *kind;
    request.builtin_template = builtin_menu_player(request.board_kind);
    request.chr_rom = builtin_chr_rom(request.board_kind);
    request.folder_template = false;
    std::vector<std::vector<std::uint8_t>> streams;
    for (int i = 0; i < recordings; ++i) {
        streams.push_back(read_bytes(argv[4 + 3 * i]));
        if (streams.back().size() % 16 != 1 || streams.back().size() > 16 * 65535 + 1) {
            std::fprintf(stderr, "make_image: %s does not hold 16Q + 1 bytes\n", argv[4 + 3 * i]);
            return 1;
        }
        request.menu.push_back(
            {static_cast<std::uint8_t>(fixed_plan_flag | (std::atoi(argv[5 + 3 * i]) & 0x0F)),
             argv[6 + 3 * i]});
    }
    const std::vector<std::span<const std::uint8_t>> spans(streams.begin(), streams.end());
    auto os = make_posix_platform();
    file_channels files(*os);
    try {
        const image_layout layout = build_nes_image(files, request, spans, [](int) {});
        for (int i = 0; i < recordings; ++i) {
            const std::int64_t offset = layout.stream_offsets[static_cast<std::size_t>(i)];
            std::printf("%lld %lld %zu\n", static_cast<long long>(offset / 8192),
                        static_cast<long long>(offset % 8192 / 64), streams[i].size() / 16);
        }
    } catch (const unhandled_error& error) {
        std::fprintf(stderr, "make_image: %s\n", error.message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tonerom;
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--played")
        return print_played(std::atol(argv[2]), argc == 4 ? std::atol(argv[3]) : 0);
    if (argc >= 4 && std::string(argv[1]) == "--menu") return make_menu_image(argc, argv);
    if (argc < 6 || argc > 7) return usage();
    const long q = std::atol(argv[2]);
    const std::optional<board> kind = board_named(argv[4]);
    const std::string plan = argv[5];
    if (q < 0 || q > 65535 || !kind || (plan != "fixed" && plan != "chosen")) return usage();
    image_request request;
    request.base_name = argv[1];
    request.sample_length_high = static_cast<std::uint8_t>(q >> 8);
    request.sample_length_low = static_cast<std::uint8_t>(q & 0xFF);
    request.dmc_rate_index = static_cast<std::uint8_t>(std::atoi(argv[3]) & 0x0F);
    if (plan == "fixed") request.dmc_rate_index |= fixed_plan_flag;
    request.board_kind = *kind;
    request.builtin_template = builtin_player(request.board_kind);
    request.chr_rom = builtin_chr_rom(request.board_kind);
    if (argc == 7) request.title = argv[6];
    // Mapper 17 takes any Q, the header any count of banks it makes.
    if (request.board_kind != board::mapper17 && q > largest_q(request.board_kind)) {
        std::fprintf(stderr, "Q %ld does not fit an image for %s\n", q, argv[4]);
        return 1;
    }
    if (!std::ifstream(request.base_name + ".snd")) {
        std::fprintf(stderr, "make_image: %s.snd cannot be read\n", request.base_name.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> stream = read_bytes(request.base_name + ".snd");
    const std::span<const std::uint8_t> streams[] = {stream};
    auto os = make_posix_platform();
    file_channels files(*os);
    try {
        build_nes_image(files, request, streams, [](int) {});
    } catch (const unhandled_error& error) {
        std::fprintf(stderr, "make_image: %s\n", error.message.c_str());
        return 1;
    }
    return 0;
}
