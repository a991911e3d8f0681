#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "builtin_player.h"
#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

TEST(PrgBankCount, TableOfStreamLengths) {
    struct {
        std::int64_t length;
        long banks;
    } cases[] = {
        {0, 2},       {1, 2},        {8192, 2},     {8193, 2},      {16384, 2},     {16385, 4},
        {24577, 4},   {40000, 4},    {49152, 4},    {49153, 8},     {65536, 8},     {100000, 8},
        {114688, 8},  {114689, 16},  {200000, 16},  {245760, 16},   {245761, 32},   {500000, 32},
        {507905, 64}, {1000000, 64}, {1032192, 64}, {1032193, 128}, {2080768, 128}, {2080769, 256},
    };
    for (const auto& c : cases) EXPECT_EQ(prg_bank_count(c.length), c.banks) << c.length;
}

TEST(PrgBankCount, StreamNeverReachesTheLastBank) {
    // The closed form, and at least 8186 bytes between the stream and the vectors, exactly
    // 8186 just before each change of size.
    for (std::int64_t length = 0; length <= 2080768; length += 61) {
        const long banks = prg_bank_count(length);
        long expected = 2;
        while (length > (expected - 1) * 16384) expected *= 2;
        ASSERT_EQ(banks, expected) << length;
        ASSERT_GE(banks * 16384 - 6 - (0x2000 + length), 8186) << length;
    }
    for (std::int64_t edge : {16384, 49152, 114688, 245760, 507904, 1032192, 2080768})
        EXPECT_EQ(prg_bank_count(edge) * 16384 - 6 - (0x2000 + edge), 8186) << edge;
}

// The image written from the layout table: header, zeros, the template body at PRG 0 and again
// at the last 8 KiB bank (stopping short of the vectors), the parameter block, the vectors, and
// the stream from PRG 0x2000.
// Each stream at its PRG offset in an image of `banks` banks.
struct placed_stream {
    std::int64_t offset;
    const bytes& data;
};
bytes laid_out_image(const bytes& player, long banks, const std::vector<placed_stream>& streams,
                     std::uint8_t high, std::uint8_t low, std::uint8_t rate) {
    const std::size_t prg = static_cast<std::size_t>(banks) * 16384;
    const std::size_t body = player.size() - 6;
    bytes image(16 + std::max(prg, body), 0);
    const bytes header = {'N', 'E', 'S', 0x1A, static_cast<std::uint8_t>(banks), 0, 0x10, 0x10};
    std::copy(header.begin(), header.end(), image.begin());
    std::copy_n(player.begin(), body, image.begin() + 16);
    std::copy_n(player.begin(), std::min<std::size_t>(body, 8186), image.begin() + 16 + prg - 8192);
    image[16 + 0x1000] = high;
    image[16 + 0x1001] = low;
    image[16 + 0x1002] = rate;
    std::copy_n(player.end() - 6, 6, image.begin() + 16 + prg - 6);
    for (const placed_stream& s : streams)
        std::copy(s.data.begin(), s.data.end(), image.begin() + 16 + s.offset);
    return image;
}

bytes expected_image(const bytes& player, const bytes& stream, std::uint8_t high, std::uint8_t low,
                     std::uint8_t rate) {
    long banks = 2;
    while (static_cast<long>(stream.size()) > (banks - 1) * 16384) banks *= 2;
    return laid_out_image(player, banks, {{0x2000, stream}}, high, low, rate);
}

bytes numbered(std::size_t length, std::uint32_t seed) {
    bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251 + 1);
    return out;
}

class ImageBuild : public test::in_scratch_dir {
  protected:
    ImageBuild() {
        base_request.base_name = "song";
        base_request.sample_length_high = 0xAB;
        base_request.sample_length_low = 0xCD;
        base_request.dmc_rate_index = 13;
    }
    image_request base_request;  // the classic image: mapper 17, no title
    image_layout layout;         // what the last build returned
    bytes build(const bytes& player, const bytes& stream, std::vector<int>* stages = nullptr,
                const bytes& builtin = {}) {
        const std::span<const std::uint8_t> streams[] = {stream};
        return build_of(player, streams, stages, builtin);
    }
    bytes build_of(const bytes& player, image_streams streams, std::vector<int>* stages = nullptr,
                   const bytes& builtin = {}) {
        if (!player.empty()) test::write_file(dir / "tonerom.dat", player);
        test::test_platform os;
        file_channels files(os);
        image_request request = base_request;
        request.builtin_template = builtin;
        layout = build_nes_image(files, request, streams, [&](int stage) {
            if (stages) stages->push_back(stage);
        });
        const bytes image = test::read_file(dir / "song.nes");
        // The layout returned is the one written.
        EXPECT_EQ(layout.image_bytes, std::ssize(image));
        EXPECT_EQ(layout.banks, image.at(4));
        return image;
    }
};

TEST_F(ImageBuild, LayoutForStreamAndTemplateLengths) {
    const std::size_t streams[] = {0, 1000, 16384, 16385, 1'032'185};
    const std::size_t players[] = {6, 7, 4096, 4103, 8199, 70'000};
    for (std::size_t s : streams)
        for (std::size_t t : players) {
            if (s > 20000 && t != 4096 && t != 70'000) continue;  // the largest stream, twice
            const bytes stream = numbered(s, 3);
            const bytes player = numbered(t, 5);
            const bytes image = build(player, stream);
            ASSERT_EQ(image, expected_image(player, stream, 0xAB, 0xCD, 13))
                << "stream " << s << ", template " << t;
        }
}

TEST_F(ImageBuild, OverviewExample) {
    // 5000 stream bytes and a 4096-byte template: 32,784 bytes, the rows of the layout table.
    const bytes stream = numbered(5000, 1);
    const bytes player = numbered(4096, 2);
    std::vector<int> stages;
    const bytes image = build(player, stream, &stages);
    ASSERT_EQ(image.size(), 32784u);
    EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bytes(image.begin(), image.begin() + 8),
              (bytes{0x4E, 0x45, 0x53, 0x1A, 2, 0, 0x10, 0x10}));
    EXPECT_EQ(bytes(image.begin() + 16, image.begin() + 16 + 4090),
              bytes(player.begin(), player.end() - 6));
    EXPECT_EQ(bytes(image.begin() + 4112, image.begin() + 4115), (bytes{0xAB, 0xCD, 13}));
    EXPECT_EQ(bytes(image.begin() + 8208, image.begin() + 13208), stream);
    EXPECT_EQ(bytes(image.end() - 6, image.end()), bytes(player.end() - 6, player.end()));
    // The last-bank copy of the body, at PRG 0x6000.
    EXPECT_EQ(bytes(image.begin() + 16 + 0x6000, image.begin() + 16 + 0x6000 + 4090),
              bytes(player.begin(), player.end() - 6));
    EXPECT_EQ(test::read_file(dir / "tonerom.dat"), player);  // the template stays as it was
    EXPECT_EQ(layout.stream_offsets, (std::vector<std::int64_t>{0x2000}));
}

// Several streams lie back to back from PRG 0x2000, each on the first 64-byte boundary after
// the one before; the banks hold them all, the gaps between them included.
TEST_F(ImageBuild, StreamsLieBackToBackOnDmcAddresses) {
    const bytes player = numbered(4096, 2);
    const struct {
        std::vector<std::size_t> lengths;
        std::vector<std::int64_t> offsets;
        long banks;
    } cases[] = {
        {{5000, 3000}, {0x2000, 0x2000 + 5056}, 2},
        {{64, 1, 0, 7}, {0x2000, 0x2040, 0x2080, 0x2080}, 2},
        // 16,384 bytes fill two banks; the gap after the first of these pushes them to four.
        {{16320, 63}, {0x2000, 0x2000 + 16320}, 2},
        {{16321, 63}, {0x2000, 0x2000 + 16384}, 4},
    };
    for (const auto& c : cases) {
        std::vector<bytes> streams;
        std::vector<std::span<const std::uint8_t>> spans;
        for (std::size_t i = 0; i < c.lengths.size(); ++i)
            streams.push_back(numbered(c.lengths[i], static_cast<std::uint32_t>(20 + i)));
        for (const bytes& stream : streams) spans.emplace_back(stream);
        const bytes image = build_of(player, spans);
        EXPECT_EQ(layout.stream_offsets, c.offsets) << c.lengths.size();
        EXPECT_EQ(layout.banks, c.banks) << c.lengths.size();
        std::vector<placed_stream> placed;
        for (std::size_t i = 0; i < streams.size(); ++i)
            placed.push_back({c.offsets[i], streams[i]});
        const bytes expected = laid_out_image(player, c.banks, placed, 0xAB, 0xCD, 13);
        EXPECT_EQ(image, expected) << c.lengths.size();
    }
}

TEST_F(ImageBuild, BuiltInPlayerServesWhenTheFolderHasNone) {
    const bytes builtin = numbered(3000, 8);
    const bytes stream = numbered(20000, 9);
    EXPECT_EQ(build({}, stream, nullptr, builtin), expected_image(builtin, stream, 0xAB, 0xCD, 13));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.nes"}));  // none created
    // A built-in player too short for its vectors fails as a short file does.
    try {
        build({}, stream, nullptr, bytes{1, 2, 3});
        FAIL() << "an image was built without vectors";
    } catch (const unhandled_error& e) {
        EXPECT_EQ(e.message, "Bad record number");
    }
    // A template in the folder, in any letter case, wins over the built-in one.
    const bytes own = numbered(500, 10);
    test::write_file(dir / "TONEROM.DAT", own);
    EXPECT_EQ(build({}, stream, nullptr, builtin), expected_image(own, stream, 0xAB, 0xCD, 13));
}

TEST_F(ImageBuild, Mmc3HeaderAndTitle) {
    // iNES mapper 4: flags 6 = 0x40 (mapper low nibble 4, horizontal, no battery or trainer),
    // flags 7 = 0x00, no CHR ROM (8 KiB of CHR RAM), bytes 8-15 zero; the rest as mapper 17.
    // The title: its text at PRG 0x1010, then a zero.
    const bytes stream = numbered(20000, 11);
    const bytes builtin = numbered(2500, 12);
    base_request.board_kind = board::mmc3;
    base_request.title = "Boom_2!";
    bytes expected = expected_image(builtin, stream, 0xAB, 0xCD, 13);
    expected[6] = 0x40;
    expected[7] = 0x00;
    const bytes title = {'B', 'O', 'O', 'M', ' ', '2', '!', 0};
    std::copy(title.begin(), title.end(), expected.begin() + 16 + 0x1010);
    EXPECT_EQ(build({}, stream, nullptr, builtin), expected);
    // A title on a mapper-17 image: the same bytes, the classic header.
    base_request.board_kind = board::mapper17;
    expected[6] = expected[7] = 0x10;
    EXPECT_EQ(build({}, stream, nullptr, builtin), expected);
    // A title of nothing the font shows leaves the bytes as the template put them.
    base_request.title = "  ";
    EXPECT_EQ(build({}, stream, nullptr, builtin), expected_image(builtin, stream, 0xAB, 0xCD, 13));
}

TEST_F(ImageBuild, Mmc5HeaderAndChrRom) {
    // iNES mapper 5: flags 6 = 0x50, flags 7 = 0x00, one 8 KiB bank of CHR ROM after the PRG;
    // the PRG as on the other boards. The CHR ROM given is cut or padded with zeros to 8 KiB.
    const bytes stream = numbered(20000, 17);
    const bytes builtin = numbered(2500, 18);
    base_request.board_kind = board::mmc5;
    bytes expected = expected_image(builtin, stream, 0xAB, 0xCD, 13);
    expected[5] = 1;
    expected[6] = 0x50;
    expected[7] = 0x00;
    const struct {
        std::size_t given;
        std::size_t kept;
    } cases[] = {{8192, 8192}, {9000, 8192}, {100, 100}, {0, 0}};
    for (const auto& c : cases) {
        const bytes chr = numbered(c.given, 19);
        base_request.chr_rom = chr;
        bytes with_chr = expected;
        with_chr.insert(with_chr.end(), chr.begin(), chr.begin() + static_cast<long>(c.kept));
        with_chr.resize(expected.size() + 8192, 0);
        EXPECT_EQ(build({}, stream, nullptr, builtin), with_chr) << c.given;
    }
    // The CHR ROM follows the PRG even when no stream reaches past the player's bank.
    EXPECT_EQ(build({}, bytes{0x12}, nullptr, builtin).size(), 16u + 2 * 16384 + 8192);
}

TEST_F(ImageBuild, TemplateNamedInTheRequest) {
    // The named file wins over a tonerom.dat in the folder and over the built-in player; a
    // named file that is missing fails as a missing template does.
    const bytes stream = numbered(3000, 13);
    const bytes named = numbered(900, 14);
    test::write_file(dir / "other.dat", named);
    base_request.template_path = (dir / "other.dat").string();
    EXPECT_EQ(build(numbered(700, 15), stream, nullptr, numbered(800, 16)),
              expected_image(named, stream, 0xAB, 0xCD, 13));
    base_request.template_path = (dir / "missing.dat").string();
    try {
        build({}, stream, nullptr, numbered(800, 16));
        FAIL() << "an image was built from a template that does not exist";
    } catch (const unhandled_error& e) {
        EXPECT_EQ(e.message, "File not found");
    }
}

TEST_F(ImageBuild, ReplacesAnOldImageWhole) {
    test::write_file(dir / "song.nes", bytes(2'000'000, 0xEE));
    const bytes stream = numbered(300, 4);
    const bytes player = numbered(100, 6);
    EXPECT_EQ(build(player, stream), expected_image(player, stream, 0xAB, 0xCD, 13));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.nes", "tonerom.dat"}));
}

// 256 banks do not fit the header's count, 64 not MMC3's R6, 128 not MMC5's $5116; one stream
// byte less fits each.
TEST_F(ImageBuild, TooManyBanksForTheBoardLeavesNoImage) {
    const struct {
        board kind;
        std::size_t longest;  // stream bytes
    } cases[] = {{board::mapper17, 2'080'768}, {board::mmc3, 507'904}, {board::mmc5, 1'032'192}};
    for (const auto& c : cases) {
        base_request.board_kind = c.kind;
        test::write_file(dir / "song.nes", bytes{1, 2, 3});
        try {
            build(numbered(100, 1), bytes(c.longest + 1, 0x55));
            ADD_FAILURE() << "an image of too many banks was written: " << c.longest;
        } catch (const unhandled_error& e) {
            EXPECT_EQ(e.message, "Illegal function call") << c.longest;
        }
        EXPECT_EQ(test::read_file(dir / "song.nes"), (bytes{1, 2, 3})) << c.longest;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.nes", "tonerom.dat"}));
        EXPECT_EQ(build(numbered(100, 1), bytes(c.longest, 0x55)).at(4),
                  c.kind == board::mapper17 ? 128 : most_banks(c.kind))
            << c.longest;
    }
}

// The players built into the program. Those of one recording are pinned: an image of one
// recording stays byte for byte as it was when the menu players (and the MMC5 board) came beside
// them; a change to any says why in the commit that updates these. The menu players are programs of
// their own whose body starts with the bytes their stop plays from $E000: the neutral byte, then 32
// bytes of three 1 bits and five 0 bits, which bring the level down by 128 from wherever it was.
TEST_F(ImageBuild, BuiltInPlayers) {
    const struct {
        board kind;
        const char* sha256;
    } pinned[] = {
        {board::mapper17, "f580cd39feedb9b66a30523881ce0714d47252ef476346bb756b0d4859d0fa9a"},
        {board::mmc3, "b39694868107865d2a702c10dec500029583618af6c44dd97ea15b232eb240c2"},
        {board::mmc5, "c6420c513495fc8b83c9ae66fc72b868b9a2dcf59d476605390381cf3e66dbcb"},
    };
    for (const auto& p : pinned) {
        const std::span<const std::uint8_t> player = builtin_player(p.kind);
        test::write_file(dir / "player.dat", bytes(player.begin(), player.end()));
        EXPECT_EQ(test::sha256_of(dir / "player.dat"), p.sha256);
        const std::span<const std::uint8_t> menu = builtin_menu_player(p.kind);
        ASSERT_GT(menu.size(), 33u + vector_bytes);
        EXPECT_FALSE(std::ranges::equal(menu, player));
        EXPECT_LE(std::ssize(menu) - vector_bytes, menu_count_offset);  // ends before the table
        EXPECT_EQ(menu[0], neutral_byte);
        EXPECT_TRUE(
            std::ranges::all_of(menu.subspan(1, 32), [](std::uint8_t b) { return b == 0x52; }));
        // Only MMC5 renders from CHR ROM: the tiles, 8 KiB (the emulator tests compare them
        // with what the other boards' players upload).
        const std::span<const std::uint8_t> chr = builtin_chr_rom(p.kind);
        EXPECT_EQ(std::ssize(chr), p.kind == board::mmc5 ? chr_rom_bytes : 0);
    }
}

}  // namespace
}  // namespace tonerom
