// The image side under arbitrary lengths: the fuzz input chooses a template (a file in the
// folder, a file the request names, the built-in one, or none) of any length, a delta stream of
// any length up to past the largest the header can count (or MMC3 can map), the board, the
// parameters with or without the fixed-plan flag, a title of any bytes, and the bytes they
// hold; or that stream cut into up to four, each of 16Q + 1 bytes, packed for the menu player's
// recording table; or that stream as the levels of a PCM image at a rate of 8,000 to 32,000 Hz,
// laid out to end a bank and marked for their periods, with the PCM parameter block. The image must
// be the layout rows written in their order, or the run must fail with the right message and leave
// the old image and the template as they were, with no temporary file.
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "memory_platform.h"
#include "nes/nes.h"
#include "nes/pcm.h"

namespace tonerom::fuzz {
namespace {

// Stream lengths where the bank count changes, and the last one the header can count.
constexpr std::int64_t edges[] = {0,       16384,   16385,   49152,  49153,  114688,
                                  114689,  245760,  245761,  507904, 507905, 1032192,
                                  1032193, 2080768, 2080769, 8192,   8193,   24576};

// The smallest power of two from 2 whose banks hold 8 KiB, the stream, and 8 KiB more.
std::int64_t reference_banks(std::int64_t stream_length) {
    std::int64_t banks = 2;
    while (stream_length > (banks - 1) * 16384) banks *= 2;
    return banks;
}

struct reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint32_t take(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) value = value << 8 | (at < size ? data[at++] : 0);
        return value;
    }
};

// `length` bytes of the input's content (or of a pattern, when it has none) repeated, shifted by
// a salt so that the template and the stream can be told apart in the image.
TONEROM_UNTRACED bytes filled(std::size_t length, const std::uint8_t* data, std::size_t size,
                              std::uint8_t salt) {
    bytes out(length);
    const std::size_t round = size ? size : 251;
    for (std::size_t i = 0; i < length && i < round; ++i)
        out[i] = static_cast<std::uint8_t>((size ? data[i] : i * 31) + salt);
    for (std::size_t done = std::min(round, length); done < length;) {
        const std::size_t n = std::min(done, length - done);
        std::memcpy(out.data() + done, out.data(), n);
        done += n;
    }
    return out;
}

TONEROM_UNTRACED void put_at(bytes& file, std::size_t position, const std::uint8_t* data,
                             std::size_t length) {
    if (file.size() < position + length) file.resize(position + length);
    if (length > 0) std::memcpy(file.data() + position, data, length);
}

// The parameters the request carries besides the template and the streams.
struct layout {
    std::uint8_t high, low, rate;
    board kind;
    std::string title;     // the bytes written at the title offset before their zero
    bytes chr;             // the CHR ROM the request gives (MMC5 writes 8 KiB of it, zero-padded)
    bytes pcm_parameters;  // a PCM image's block, in place of the three bytes above
};

// Where streams of these lengths lie in the stream area: back to back, each from the first
// multiple of 64 at or after the end of the one before.
TONEROM_UNTRACED std::vector<std::size_t> packed_starts(const std::vector<bytes>& streams) {
    std::vector<std::size_t> starts;
    std::size_t end = 0;
    for (const bytes& stream : streams) {
        starts.push_back((end + 63) / 64 * 64);
        end = starts.back() + stream.size();
    }
    return starts;
}

// An image of several streams: the menu player's table in place of the parameters and title,
// one row for each: the 8 KiB bank and 64-byte unit of its first byte, Q, the rate byte, the
// title; a title slot of 32 bytes each.
TONEROM_UNTRACED void put_table(bytes& image, const std::vector<bytes>& streams,
                                const std::vector<std::size_t>& starts, const layout& l) {
    const std::size_t table = 16 + 0x1000;
    const bytes zeros(0xA00, 0);
    put_at(image, table, zeros.data(), zeros.size());
    const std::uint8_t count = static_cast<std::uint8_t>(streams.size());
    put_at(image, table, &count, 1);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::size_t at = 0x2000 + starts[i], q = (streams[i].size() - 1) / 16;
        const std::uint8_t row[] = {
            static_cast<std::uint8_t>(at / 8192), static_cast<std::uint8_t>(at % 8192 / 64),
            static_cast<std::uint8_t>(q >> 8), static_cast<std::uint8_t>(q & 0xFF), l.rate};
        for (std::size_t field = 0; field < std::size(row); ++field)
            put_at(image, table + 0x40 * (field + 1) + i, &row[field], 1);
        put_at(image, table + 0x200 + 32 * i, reinterpret_cast<const std::uint8_t*>(l.title.data()),
               l.title.size());
    }
}

TONEROM_UNTRACED bytes reference_image(const bytes& player, const std::vector<bytes>& streams,
                                       const layout& l) {
    const std::vector<std::size_t> starts = packed_starts(streams);
    const std::size_t area = starts.back() + streams.back().size();
    const std::size_t banks = static_cast<std::size_t>(reference_banks(area));
    const std::size_t prg = banks * 16384;
    bytes image;
    // iNES flags 6 and 7: mapper 17 as 0x10 0x10, mapper 4 as 0x40 0x00, mapper 5 as 0x50 0x00
    // with one 8 KiB bank of CHR ROM.
    const bool mmc3 = l.kind == board::mmc3, mmc5 = l.kind == board::mmc5;
    std::uint8_t header[16] = {'N', 'E', 'S', 0x1A, static_cast<std::uint8_t>(banks)};
    header[5] = mmc5 ? 1 : 0;
    header[6] = mmc3 ? 0x40 : mmc5 ? 0x50 : 0x10;
    header[7] = mmc3 || mmc5 ? 0x00 : 0x10;
    put_at(image, 0, header, 16);
    const bytes zeros(prg, 0);
    put_at(image, 16, zeros.data(), prg);
    const std::size_t body = player.size() - 6;
    put_at(image, 16, player.data(), body);
    put_at(image, 16 + prg - 8192, player.data(), std::min<std::size_t>(body, 8186));
    const std::uint8_t parameters[] = {l.high, l.low, l.rate};
    if (streams.size() > 1) {
        put_table(image, streams, starts, l);
    } else {
        if (l.pcm_parameters.empty())
            put_at(image, 16 + 0x1000, parameters, 3);
        else
            put_at(image, 16 + 0x1000, l.pcm_parameters.data(), l.pcm_parameters.size());
        if (!l.title.empty())
            put_at(image, 16 + 0x1010, reinterpret_cast<const std::uint8_t*>(l.title.c_str()),
                   l.title.size() + 1);
    }
    put_at(image, 16 + prg - 6, player.data() + body, 6);
    if (mmc5) {
        bytes chr(8192, 0);
        std::copy_n(l.chr.begin(), std::min(l.chr.size(), chr.size()), chr.begin());
        put_at(image, 16 + prg, chr.data(), chr.size());
    }
    for (std::size_t i = 0; i < streams.size(); ++i)
        put_at(image, 16 + 0x2000 + starts[i], streams[i].data(), streams[i].size());
    return image;
}

// The title bytes must be the player's font only, at most 28, with no blank at either end; a
// title of plain letters, digits and blanks is itself upper-cased, trimmed and cut to 28.
TONEROM_UNTRACED void check_title(const std::string& title, const std::string& text) {
    const std::string font = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !-.:";
    check(text.size() <= 28, "a title of more than 28 characters");
    check(text.find_first_not_of(font) == std::string::npos, "a title byte outside the font");
    check(text.empty() || (text.front() != ' ' && text.back() != ' '), "a title with end blanks");
    std::string plain;
    for (const char c : title) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') return;
        plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::size_t first = plain.find_first_not_of(' ');
    if (first == std::string::npos) return check(text.empty(), "a blank title written");
    plain = plain.substr(first, 28);
    check(text == plain.substr(0, plain.find_last_not_of(' ') + 1), "a plain title changed");
}

// The levels of a PCM image at `rate_hz` and their area: the levels keep their 7 bits, the
// long-period bits make the periods add up to the last sample's cycle, floor(count x 1,789,773 /
// rate), and the parameter block points at the first level, the last ending its bank.
TONEROM_UNTRACED bytes pcm_area(const bytes& stream, double rate_hz, bytes& parameters) {
    bytes levels(stream);
    for (std::uint8_t& level : levels) level &= 0x7F;
    const bytes timed = pcm_timed_levels(levels, rate_hz);
    const std::int64_t whole = 1789773000 / std::llround(rate_hz * 1000);
    std::int64_t cycles = 0;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        check((timed[i] & 0x7F) == levels[i], "a level keeps its 7 bits");
        cycles += whole + (timed[i] >> 7);
    }
    const auto count = static_cast<std::int64_t>(timed.size());
    const std::int64_t last = count * 1789773000 / std::llround(rate_hz * 1000);
    check(cycles == last, "the periods add up to the last sample's cycle");
    const pcm_layout layout = pcm_layout_for(count, rate_hz);
    parameters.assign(layout.parameters.begin(), layout.parameters.end());
    const std::int64_t first = parameters[0] * 8192 + parameters[1] * 256 + parameters[2];
    check(first == 0x2000 + layout.first && (first + count) % 8192 == 0 &&
              parameters[3] == (first + count) / 8192 - 1 && layout.first < 8192 &&
              layout.area_bytes == layout.first + count && parameters[4] == whole,
          "the block points at the first level and the last ends its bank");
    bytes area(static_cast<std::size_t>(layout.first), pcm_rest_level);
    area.insert(area.end(), timed.begin(), timed.end());
    return area;
}

void check_bank_count(std::int64_t length) {
    const long banks = prg_bank_count(length);
    const std::int64_t expected = reference_banks(length);
    if (expected <= 256)
        check(banks == expected, "the bank count is the smallest power of two that holds it");
    else
        check(banks > 256, "a stream too long for the header gets a count above 256");
}

}  // namespace
}  // namespace tonerom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonerom;
    using namespace tonerom::fuzz;
    reader in{data, size};
    const std::uint32_t flags = in.take(1);
    const std::uint32_t raw_stream = in.take(3);
    const std::uint32_t raw_template = in.take(2);
    const std::uint8_t high = static_cast<std::uint8_t>(in.take(1));
    const std::uint8_t low = static_cast<std::uint8_t>(in.take(1));
    const std::uint8_t rate = static_cast<std::uint8_t>(in.take(1));
    // Bit 0: MMC3 or MMC5; bit 1: the fixed-plan flag; bit 2: the template named in the
    // request; the rest: the title's length in bytes of the content (0 for none, past 28 to be
    // cut).
    const std::uint32_t variant = in.take(1);
    // Bit 0: MMC5 rather than MMC3; the rest: the CHR ROM's length in 128 bytes, up to twice
    // the 8 KiB the image takes.
    const std::uint32_t chr_byte = in.take(1);
    const std::uint8_t* content = data + std::min(in.at, size);
    const std::size_t content_size = size - std::min(in.at, size);

    // The bank count alone, over the whole range a file size can take.
    std::int64_t wide = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i) wide = wide << 8 | data[i];
    check_bank_count(wide & ((std::int64_t{1} << 44) - 1));

    std::int64_t stream_length = 0;
    // Most streams are short, so that many runs fit in the time; one input in eight takes a
    // stream of up to past the longest the header can count.
    switch (flags >> 3 & 7) {
        case 0:
        case 1:
        case 2:
            stream_length = raw_stream % 40000;
            break;
        case 3:
        case 4:
            stream_length =
                std::max<std::int64_t>(0, edges[raw_stream % std::size(edges)] +
                                              static_cast<int>(raw_stream >> 8 & 7) - 3);
            if (stream_length > 300'000 && (raw_stream >> 11 & 3) != 0) stream_length %= 300'000;
            break;
        case 5:
            stream_length = raw_stream % 2'200'000;
            break;
        default:
            stream_length = raw_stream % 300;
            break;
    }
    const board kind = !(variant & 1) ? board::mapper17 : chr_byte & 1 ? board::mmc5 : board::mmc3;
    check_bank_count(stream_length);
    const bool named_template = variant & 4;
    const std::string title(reinterpret_cast<const char*>(content),
                            std::min<std::size_t>(variant >> 3, content_size));
    layout l{
        high,
        low,
        static_cast<std::uint8_t>((rate & ~fixed_plan_flag) | (variant & 2 ? fixed_plan_flag : 0)),
        kind,
        title_text(title),
        filled(128 * (chr_byte >> 1), content, content_size, 4),
        {}};
    check_title(title, l.title);
    const bool template_file = flags & 1;
    const bool has_builtin = flags & 2;
    const bool old_image = flags & 4;
    const std::size_t template_length = raw_template;
    const bytes player = filled(template_length, content, content_size, 1);
    const bytes builtin = filled(6 + raw_template % 9000, content, content_size, 2);
    const bytes stream = filled(static_cast<std::size_t>(stream_length), content, content_size, 3);
    // Flags bits 6-7: the stream cut into that many more, each of 16Q + 1 bytes, for a menu.
    std::vector<bytes> streams = {stream};
    if (const std::size_t more = flags >> 6 & 3; more > 0) {
        streams.clear();
        const std::size_t share = 16 * (static_cast<std::size_t>(stream_length) / (more + 1) / 16);
        for (std::size_t i = 0; i <= more; ++i) {
            bytes part(share + 1);
            std::copy_n(stream.begin() + static_cast<long>(std::min(share * i, stream.size())),
                        std::min(share + 1, stream.size() - std::min(share * i, stream.size())),
                        part.begin());
            streams.push_back(part);
        }
    }
    // Bit 7 of the rate byte, which the fixed-plan flag takes, chooses a PCM image of one
    // stream (of at most 1 MiB of levels) at a rate from Q high and low.
    bytes pcm_parameters;
    if (rate & 0x80 && stream_length > 0 && streams.size() == 1) {
        const double pcm_rate = 8000 + (high << 8 | low) % 24001 + (rate & 0x7F) / 128.0;
        bytes levels = stream;
        levels.resize(std::min<std::size_t>(levels.size(), 1'032'192));
        streams = {pcm_area(levels, std::min(pcm_rate, 32000.0), pcm_parameters)};
        l.pcm_parameters = pcm_parameters;
    }
    const bytes old = {7, 7, 7};

    memory_platform os;
    const std::string template_name = named_template ? "player.bin" : "tonerom.dat";
    if (template_file) os.put(template_name, player);
    if (old_image) os.put("song.nes", old);

    const bytes& used = template_file ? player : builtin;
    std::string expected_error;
    if (!template_file && (named_template || !has_builtin))
        expected_error = "File not found";
    else if (used.size() < 6)
        expected_error = "Bad record number";
    else if (reference_banks(
                 static_cast<std::int64_t>(packed_starts(streams).back() + streams.back().size())) >
             (kind == board::mapper17 ? 255
              : kind == board::mmc3   ? 32
                                      : 64))
        expected_error = "Illegal function call";  // MMC3's R6 maps 64 banks of 8 KiB, MMC5 128

    std::string error;
    std::vector<int> stages;
    image_layout built;
    {
        file_channels files(os);
        image_request request;
        request.base_name = "song";
        request.sample_length_high = high;
        request.sample_length_low = low;
        request.dmc_rate_index = l.rate;
        if (has_builtin) request.builtin_template = builtin;
        request.parameter_block = l.pcm_parameters;
        request.board_kind = kind;
        request.chr_rom = l.chr;
        request.title = title;
        if (streams.size() > 1)
            for (std::size_t i = 0; i < streams.size(); ++i)
                request.menu.push_back({l.rate, title});
        if (named_template) {
            request.template_path = template_name;
            request.folder_template = false;
        }
        try {
            const std::vector<std::span<const std::uint8_t>> spans(streams.begin(), streams.end());
            built =
                build_nes_image(files, request, spans, [&](int stage) { stages.push_back(stage); });
            for (int channel : {1, 2, 4}) check(!files.is_open(channel), "channels closed");
        } catch (const unhandled_error& e) {
            error = e.message;
        }
    }
    check(error == expected_error, "the build fails exactly when and how the rules say");
    check(os.guarded.empty(), "every temporary name is released");
    check(os.open_descriptors() == 0, "every descriptor is closed");
    if (template_file) check(*os.get(template_name) == player, "the template is unchanged");
    const std::size_t expected_files = template_file + (old_image || error.empty());
    check(os.files.size() == expected_files, "no temporary file is left");
    if (!error.empty()) {
        check(old_image ? *os.get("song.nes") == old : os.get("song.nes") == nullptr,
              "a failed build leaves the old image as it was");
        return 0;
    }
    check(stages == std::vector<int>{1, 2, 3, 4, 5, 6}, "the six stages in order");
    const bytes& image = *os.get("song.nes");
    check(image == reference_image(used, streams, l),
          "the image is the layout rows written in their order");
    std::vector<std::int64_t> offsets;
    for (const std::size_t start : packed_starts(streams))
        offsets.push_back(delta_stream_offset + static_cast<std::int64_t>(start));
    check(built.banks == image[4] && built.image_bytes == std::ssize(image) &&
              built.stream_offsets == offsets,
          "the layout returned is the one written");
    return 0;
}
