// Test-only image maker for the emulator tests: builds NAME.nes from NAME.snd through
// build_nes_image with a chosen board, plan flag and title, the player built into the tool.
//
//   make_image NAME Q RATE_INDEX mapper17|mmc3 fixed|chosen [TITLE]
//   make_image --played Q        prints played_sequence(Q), one stream index a line (-1: $E000)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builtin_player.h"
#include "nes/nes.h"

namespace {

int usage() {
    std::fputs(
        "usage: make_image NAME Q RATE_INDEX mapper17|mmc3 fixed|chosen [TITLE]\n"
        "       make_image --played Q\n",
        stderr);
    return 2;
}

int print_played(long q) {
    for (const std::int32_t index : tonerom::played_sequence(static_cast<std::uint16_t>(q)))
        std::printf("%d\n", index);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tonerom;
    if (argc == 3 && std::string(argv[1]) == "--played") return print_played(std::atol(argv[2]));
    if (argc < 6 || argc > 7) return usage();
    const long q = std::atol(argv[2]);
    const std::string board_name = argv[4], plan = argv[5];
    if (q < 0 || q > 65535 || (board_name != "mapper17" && board_name != "mmc3") ||
        (plan != "fixed" && plan != "chosen"))
        return usage();
    image_request request;
    request.base_name = argv[1];
    request.sample_length_high = static_cast<std::uint8_t>(q >> 8);
    request.sample_length_low = static_cast<std::uint8_t>(q & 0xFF);
    request.dmc_rate_index = static_cast<std::uint8_t>(std::atoi(argv[3]) & 0x0F);
    if (plan == "fixed") request.dmc_rate_index |= fixed_plan_flag;
    request.board_kind = board_name == "mmc3" ? board::mmc3 : board::mapper17;
    request.builtin_template = builtin_player(request.board_kind);
    if (argc == 7) request.title = argv[6];
    if (request.board_kind == board::mmc3 && q > largest_q(board::mmc3)) {
        std::fprintf(stderr, "Q %ld does not fit an MMC3 image\n", q);
        return 1;
    }
    std::ifstream in(request.base_name + ".snd", std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_image: %s.snd cannot be read\n", request.base_name.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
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
