// The image builder: the iNES header for the board, the player template with the run's bytes
// written into it, and the streams laid out in the PRG banks after it.
#include "nes/nes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace tonerom {

long prg_bank_count(std::int64_t stream_length) {
    std::int64_t rounded = stream_length;
    if (rounded % window_bytes > 0) rounded += window_bytes - rounded % window_bytes;
    // Banks of 8 KiB beyond the two that the player and the vectors need.
    long n = static_cast<long>(rounded / window_bytes) - 2;
    if (n <= 0) return 2;
    if (n & 3) n = n - (n & 3) + 4;
    for (int i = 2; i <= 8; ++i) {
        const long p = 1L << i;
        if (n / 2 + 2 < p) n = (p - 2) * 2;
        if (n / 2 + 2 == p) break;
    }
    return n / 2 + 2;
}

std::array<std::uint8_t, 16> ines_header(long banks, board kind) {
    // The mapper's low nibble in flags 6's high nibble, mirroring bit clear (horizontal, as the
    // player sets it). Plain iNES, not NES 2.0: the flash cartridges read iNES, and every
    // emulator takes CHR size 0 there as 8 KiB of CHR RAM.
    const std::uint8_t flags6 = kind == board::mmc3 ? 0x40 : kind == board::mmc5 ? 0x50 : 0x10;
    const std::uint8_t flags7 = kind == board::mapper17 ? 0x10 : 0x00;
    const std::uint8_t chr_banks = kind == board::mmc5 ? chr_rom_bytes / 8192 : 0;
    // MMC3's R6 and MMC5's $5116 map their board's most banks; mapper 17 any count the header
    // holds.
    const auto count = static_cast<std::uint8_t>(
        checked_argument(banks, 0, kind == board::mapper17 ? 255 : most_banks(kind)));
    return {'N', 'E', 'S', 0x1A, count, chr_banks, flags6, flags7, 0, 0, 0, 0, 0, 0, 0, 0};
}

namespace {

// The letters of U+00C0 to U+017F (Latin-1's and Latin Extended-A's) without their accents,
// '*' for those of two letters and '-' for the two signs among them.
constexpr std::string_view latin_letters =
    "AAAAAA*CEEEEIIIIDNOOOOO-OUUUUY**AAAAAA*CEEEEIIIIDNOOOOO-OUUUUY*Y"
    "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIII**JJKKKLLLLLLLLLLNNNNNNNNNOOOOOO**RRRRRRSSS"
    "SSSSSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";
static_assert(latin_letters.size() == 0x180 - 0xC0);

// What the player's font shows of Unicode character `code`: a letter folded to its base
// letter or letters where the font has them, else "-".
std::string folded(char32_t code) {
    if (code < 0xC0 || code >= 0x180) return code == 0xA0 ? " " : "-";
    switch (code) {
        case 0xC6:
        case 0xE6:
            return "AE";
        case 0xDE:
        case 0xFE:
            return "TH";
        case 0xDF:
            return "SS";
        case 0x132:
        case 0x133:
            return "IJ";
        case 0x152:
        case 0x153:
            return "OE";
        default:
            return std::string(1, latin_letters[code - 0xC0]);
    }
}

// The character whose UTF-8 sequence starts at `title[at]`, and its length in bytes; a byte
// that starts no whole sequence is U+FFFD, the character that replaces what cannot be read.
std::pair<char32_t, std::size_t> utf8_at(std::string_view title, std::size_t at) {
    const auto lead = static_cast<unsigned char>(title[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    constexpr char32_t unreadable = 0xFFFD;
    if (lead < 0x80) return {lead, 1};
    if (length == 1 || at + length > title.size()) return {unreadable, 1};
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(title[at + i]);
        if ((next & 0xC0) != 0x80) return {unreadable, 1};
        code = code << 6 | (next & 0x3F);
    }
    return {code, length};
}

}  // namespace

std::string title_text(std::string_view title) {
    std::string text;
    for (std::size_t at = 0; at < title.size();) {
        const auto [code, length] = utf8_at(title, at);
        at += length;
        if (code >= 0x80)
            text += folded(code);
        else if (code >= 'a' && code <= 'z')
            text += static_cast<char>(code - 'a' + 'A');
        else if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                 std::string_view(" !-.:").find(static_cast<char>(code)) != std::string_view::npos)
            text += static_cast<char>(code);
        else if (code == '_' || code == '\t' || code == '\n' || code == '\r')
            text += ' ';
        else
            text += '-';
    }
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    text = text.substr(first, static_cast<std::size_t>(title_max_length));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

namespace {

constexpr std::size_t copy_unit = 16384;
constexpr std::size_t zero_unit = 32768;

using reader = std::function<void(std::int64_t offset, std::span<std::uint8_t> data)>;

// Copies `length` bytes from 0-based offset `from` of a source to position `to` of the image.
void copy_bytes(file_channels& files, const reader& read, std::int64_t from, std::int64_t to,
                std::int64_t length) {
    std::vector<std::uint8_t> buffer(copy_unit);
    for (std::int64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length - done, copy_unit));
        read(from + done, std::span(buffer.data(), n));
        files.write(2, to + done, std::span(buffer.data(), n));
        done += static_cast<std::int64_t>(n);
    }
}

// The template: the file the request names, else "tonerom.dat" of the current directory on
// channel 1 when there is one, else the built-in player, which needs no file at all.
struct template_source {
    std::int64_t length;
    reader read;
};

template_source open_template(file_channels& files, const image_request& request) {
    const std::span<const std::uint8_t> builtin = request.builtin_template;
    if (!request.template_path.empty() || builtin.empty() ||
        (request.folder_template && files.exists(template_name))) {
        files.open_input(1, request.template_path.empty() ? template_name : request.template_path);
        return {files.length(1), [&files](std::int64_t offset, std::span<std::uint8_t> data) {
                    files.read(1, offset + 1, data);
                }};
    }
    return {static_cast<std::int64_t>(builtin.size()),
            [builtin](std::int64_t offset, std::span<std::uint8_t> data) {
                // Read as a file channel reads, though a built-in player of at least six bytes
                // never asks for a byte outside itself.
                if (offset < 0)
                    throw unhandled_error{"Bad record number", 1, file_op::read, 0,
                                          "the built-in player"};
                const auto size = static_cast<std::int64_t>(builtin.size());
                const auto start = std::min(offset, size);
                const auto n = std::min<std::int64_t>(size - start, std::ssize(data));
                std::fill(std::copy_n(builtin.begin() + start, n, data.begin()), data.end(), 0);
            }};
}

std::int64_t image_position(std::int64_t prg_offset) {
    return header_bytes + 1 + prg_offset;
}

}  // namespace

image_layout image_layout_for(std::span<const std::int64_t> stream_lengths) {
    image_layout layout;
    std::int64_t end = 0;  // bytes into the stream area
    for (const std::int64_t length : stream_lengths) {
        const std::int64_t start = layout.stream_offsets.empty() ? 0 : next_stream_start(end);
        layout.stream_offsets.push_back(delta_stream_offset + start);
        end = start + length;
    }
    layout.banks = prg_bank_count(end);
    layout.image_bytes = header_bytes + layout.prg_bytes();
    return layout;
}

std::vector<std::uint8_t> recording_table(const image_layout& layout,
                                          std::span<const std::int64_t> lengths,
                                          std::span<const menu_recording> recordings) {
    assert(recordings.size() == lengths.size() && recordings.size() <= menu_most_recordings);
    std::vector<std::uint8_t> table(
        menu_title_offset + menu_title_stride * menu_most_recordings - menu_count_offset, 0);
    const auto at = [&table](std::int64_t offset, std::size_t i) -> std::uint8_t& {
        return table[static_cast<std::size_t>(offset - menu_count_offset) + i];
    };
    at(menu_count_offset, 0) = byte_value(std::ssize(recordings));
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const std::int64_t offset = layout.stream_offsets[i];
        const std::int64_t q = (lengths[i] - 1) / 16;
        at(menu_bank_offset, i) = byte_value(offset / window_bytes);
        at(menu_unit_offset, i) = byte_value(offset % window_bytes / stream_alignment);
        at(menu_q_high_offset, i) = byte_value(q >> 8);
        at(menu_q_low_offset, i) = byte_value(q & 0xFF);
        at(menu_rate_offset, i) = recordings[i].dmc_rate_index;
        const std::string title = title_text(recordings[i].title);
        std::copy(title.begin(), title.end(),
                  &at(menu_title_offset, menu_title_stride * static_cast<std::int64_t>(i)));
    }
    return table;
}

image_layout build_nes_image(file_channels& files, const image_request& request,
                             const stream_reader& streams,
                             const std::function<void(int stage)>& show_build_stage) {
    const template_source player = open_template(files, request);
    // The image is what a user keeps and copies to a cartridge: worth the wait for the disk.
    files.open_output(2, request.base_name + ".nes", file_channels::durability::synced);
    const std::vector<std::int64_t> lengths = streams.open();
    image_layout layout = image_layout_for(lengths);
    const long banks = layout.banks;
    const std::int64_t prg_size = layout.prg_bytes();
    const std::int64_t template_length = player.length;
    // Read first, so a template too short to hold them fails before anything is written.
    std::array<std::uint8_t, vector_bytes> vectors;
    player.read(template_length - vector_bytes, vectors);

    files.write(2, 1, ines_header(banks, request.board_kind));
    show_build_stage(1);

    const std::vector<std::uint8_t> zeros(zero_unit);
    for (std::int64_t unit = 0; unit < banks / 2; ++unit)
        files.write(2, image_position(unit * std::int64_t{zero_unit}), zeros);
    show_build_stage(2);

    // The body at PRG offset 0, and again at the start of the last 8 KiB bank: that bank is the
    // only one every mapper start-up state shows at $E000, where the player runs.
    const std::int64_t body = std::max<std::int64_t>(template_length - vector_bytes, 0);
    copy_bytes(files, player.read, 0, image_position(0), body);
    copy_bytes(files, player.read, 0, image_position(prg_size - window_bytes),
               std::min(body, last_bank_body_limit));
    layout.image_bytes = header_bytes + std::max(prg_size, body);
    show_build_stage(3);

    const std::array<std::uint8_t, 3> parameters = {
        request.sample_length_high, request.sample_length_low, request.dmc_rate_index};
    const std::string title = title_text(request.title);
    if (!request.menu.empty())
        files.write(2, image_position(menu_count_offset),
                    recording_table(layout, lengths, request.menu));
    else if (!request.parameter_block.empty())
        files.write(2, image_position(parameter_block_offset), request.parameter_block);
    else
        files.write(2, image_position(parameter_block_offset), parameters);
    if (request.menu.empty() && !title.empty()) {
        std::vector<std::uint8_t> text(title.begin(), title.end());
        text.push_back(0);
        files.write(2, image_position(title_offset), text);
    }
    show_build_stage(4);

    files.write(2, image_position(prg_size - vector_bytes), vectors);
    if (request.board_kind == board::mmc5) {
        std::vector<std::uint8_t> chr(chr_rom_bytes, 0);
        std::copy_n(request.chr_rom.begin(), std::min(request.chr_rom.size(), chr.size()),
                    chr.begin());
        files.write(2, image_position(prg_size), chr);
        layout.image_bytes = header_bytes + std::max(prg_size + chr_rom_bytes, body);
    }
    show_build_stage(5);

    for (std::size_t i = 0; i < lengths.size(); ++i)
        copy_bytes(
            files,
            [&](std::int64_t offset, std::span<std::uint8_t> data) {
                streams.read(i, offset, data);
            },
            0, image_position(layout.stream_offsets[i]), lengths[i]);
    show_build_stage(6);

    files.close(1);
    files.close(2);
    if (streams.close) streams.close();
    return layout;
}

image_layout build_nes_image(file_channels& files, const image_request& request,
                             image_streams streams,
                             const std::function<void(int stage)>& show_build_stage) {
    const stream_reader from_memory{
        [streams] {
            std::vector<std::int64_t> lengths;
            for (const auto stream : streams) lengths.push_back(std::ssize(stream));
            return lengths;
        },
        [streams](std::size_t index, std::int64_t offset, std::span<std::uint8_t> data) {
            std::copy_n(streams[index].begin() + offset, data.size(), data.begin());
        },
        {}};
    return build_nes_image(files, request, from_memory, show_build_stage);
}

}  // namespace tonerom
