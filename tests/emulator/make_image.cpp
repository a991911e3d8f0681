// Test-only image maker for the emulator tests: builds NAME.nes from NAME.snd through
// build_nes_image with a chosen board, plan flag and title, the player built into the tool;
// or an image of several recordings for the menu player, their streams packed from PRG $2000,
// each on the next 64-byte boundary, and the recording table written as nes.h lays it out.
//
//   make_image NAME Q RATE_INDEX mapper17|mmc3 fixed|chosen [TITLE]
//   make_image --menu NAME mapper17|mmc3 STREAM RATE_INDEX TITLE [STREAM RATE_INDEX TITLE]...
//                                (each STREAM file holds 16Q + 1 bytes; writes NAME.nes and
//                                NAME.snd, the stream area from PRG $2000 to the last stream's
//                                end, and prints "bank unit Q" of each recording)
//   make_image --played Q [START]  prints played_sequence(Q, START), one stream index a line
//                                (-1: $E000); START: bytes into the stream area, default 0
#include <algorithm>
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
        "       make_image --menu NAME mapper17|mmc3 STREAM RATE_INDEX TITLE...\n"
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

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    return static_cast<bool>(out.flush());
}

int make_menu_image(int argc, char** argv) {
    using namespace tonerom;
    const std::string name = argv[2], board_name = argv[3];
    const int recordings = (argc - 4) / 3;
    if ((argc - 4) % 3 != 0 || recordings < 1 || recordings > menu_most_recordings ||
        (board_name != "mapper17" && board_name != "mmc3"))
        return usage();
    const board kind = board_name == "mmc3" ? board::mmc3 : board::mapper17;
    std::vector<std::uint8_t> streams;
    std::vector<std::int64_t> starts;
    std::vector<long> qs;
    for (int i = 0; i < recordings; ++i) {
        const std::vector<std::uint8_t> stream = read_bytes(argv[4 + 3 * i]);
        if (stream.size() % 16 != 1 || stream.size() > 16 * 65535 + 1) {
            std::fprintf(stderr, "make_image: %s does not hold 16Q + 1 bytes\n", argv[4 + 3 * i]);
            return 1;
        }
        streams.resize((streams.size() + 63) / 64 * 64);
        starts.push_back(std::ssize(streams));
        qs.push_back(static_cast<long>(stream.size() / 16));
        streams.insert(streams.end(), stream.begin(), stream.end());
    }
    const long banks = prg_bank_count(std::ssize(streams));
    if (kind == board::mmc3 && banks > 32) {
        std::fprintf(stderr, "make_image: %ld banks do not fit an MMC3 image\n", banks);
        return 1;
    }
    const std::int64_t prg_size = banks * std::int64_t{16384};
    const std::span<const std::uint8_t> player = builtin_menu_player(kind);
    const auto body = player.first(player.size() - vector_bytes);
    std::vector<std::uint8_t> prg(static_cast<std::size_t>(prg_size), 0);
    std::copy(body.begin(), body.end(), prg.begin());
    std::copy(body.begin(), body.begin() + std::min<std::int64_t>(std::ssize(body), last_bank_body_limit),
              prg.end() - 8192);
    std::copy(player.end() - vector_bytes, player.end(), prg.end() - vector_bytes);
    std::copy(streams.begin(), streams.end(), prg.begin() + delta_stream_offset);
    prg[menu_count_offset] = static_cast<std::uint8_t>(recordings);
    for (int i = 0; i < recordings; ++i) {
        const std::int64_t offset = delta_stream_offset + starts[i];
        prg[menu_bank_offset + i] = static_cast<std::uint8_t>(offset / 8192);
        prg[menu_unit_offset + i] = static_cast<std::uint8_t>(offset % 8192 / 64);
        prg[menu_q_high_offset + i] = static_cast<std::uint8_t>(qs[i] >> 8);
        prg[menu_q_low_offset + i] = static_cast<std::uint8_t>(qs[i] & 0xFF);
        prg[menu_rate_offset + i] =
            static_cast<std::uint8_t>(fixed_plan_flag | (std::atoi(argv[5 + 3 * i]) & 0x0F));
        const std::string title = title_text(argv[6 + 3 * i]);
        std::copy(title.begin(), title.end(), prg.begin() + menu_title_offset + menu_title_stride * i);
        std::printf("%lld %lld %ld\n", static_cast<long long>(offset / 8192),
                    static_cast<long long>(offset % 8192 / 64), qs[i]);
    }
    const auto header = ines_header(banks, kind);
    std::vector<std::uint8_t> image(header.begin(), header.end());
    image.insert(image.end(), prg.begin(), prg.end());
    if (!write_bytes(name + ".nes", image) || !write_bytes(name + ".snd", streams)) {
        std::fprintf(stderr, "make_image: cannot write %s\n", name.c_str());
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
