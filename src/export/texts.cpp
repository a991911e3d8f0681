#include <cmath>
#include <cstdio>
#include <map>

#include "export/export.h"
#include "nes/nes.h"

namespace tonerom {
namespace {

using file_list = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

constexpr std::size_t window_bytes = 8192;
constexpr double cpu_hz = 1789773.0;  // NTSC CPU clock
// CPU cycles per DMC output period for rate index 0-15 (NTSC).
constexpr int period_cycles[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                   190, 160, 142, 128, 106, 84,  72,  54};

std::string format(const char* pattern, long a, long b = 0, long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string bank_file(const std::string& symbol, long bank) {
    return symbol + format("-%02ld.bin", bank);
}

// The smallest power of two of 8 KiB banks, at least four (32 KiB), that holds the recording's
// banks and the two fixed ones.
long image_banks(long recording_banks) {
    long banks = 4;
    while (banks < recording_banks + 2) banks *= 2;
    return banks;
}

// One segment per bank file, each included whole and checked by the linker: run at $C000,
// its bank number one R6 can take and not that of the bank before it.
std::string bank_segments(const std::string& s, long banks) {
    std::string text;
    for (long bank = 0; bank < banks; ++bank) {
        const std::string label = s + format("_bank_%02ld", bank);
        text += ".segment \"" + s + format("_%02ld\"\n", bank) + label + ":\n";
        text += "        .incbin \"" + bank_file(s, bank) + "\"\n";
        text += ".assert " + label + " = $C000, lderror, \"" + s +
                format("_%02ld must run at $C000\"\n", bank);
        text += ".assert .bank(" + label + ") < 64, lderror, \"MMC3 R6 takes banks 0-63\"\n";
        if (bank > 0)
            text += ".assert .bank(" + label + ") <> .bank(" + s + format("_bank_%02ld", bank - 1) +
                    "), lderror, \"give each bank's memory area its bank number (bank = N)\"\n";
    }
    return text;
}

// The table tonerom_start reads: chunk count, rate index, start level, then the chunks.
std::string chunk_table(const std::string& s, const std::vector<export_chunk>& chunks) {
    std::string text = "\n.segment \"RODATA\"\n" + s + "_recording:\n";
    text += "        .byte   " + s + "_CHUNKS, " + s + "_RATE_INDEX, " + s + "_START_LEVEL\n";
    text += "        ; per chunk: 8 KiB bank, start ($C000 + 64 x), length (16 x + 1 bytes)\n";
    for (const export_chunk& chunk : chunks)
        text += "        .byte   <.bank(" + s +
                format("_bank_%02ld), %ld, %ld\n", chunk.bank, chunk.start, chunk.length);
    return text;
}

std::string include_file(const std::string& s, std::uint16_t q, std::uint8_t rate_index, long banks,
                         const std::vector<export_chunk>& chunks) {
    std::string text = "; " + s + ".inc: the recording " + s +
                       " for tonerom_play.s, exported by tonerom.\n"
                       "; Include it in one source file; see README.txt.\n\n";
    text += s + format("_Q = %ld            ; the stream is 16 x Q + 1 bytes\n", q);
    text += s + "_STREAM_BYTES = 16 * " + s + "_Q + 1\n";
    text += s + format("_PLAYED_BYTES = %ld  ; with the repeated and neutral bytes\n",
                       static_cast<long>(played_byte_count(q)));
    text += s + format("_RATE_INDEX = %ld   ; DMC rate, $4010 bits 3-0\n", rate_index);
    text += s + format("_START_LEVEL = %ld  ; $4011 before the first byte\n", player_start_level);
    text += s + format("_BANKS = %ld        ; 8 KiB banks\n", banks);
    text += s + format("_CHUNKS = %ld\n\n", static_cast<long>(chunks.size()));
    return text + bank_segments(s, banks) + chunk_table(s, chunks);
}

// `text` with each @FIELD@ (capitals, digits, underscores) that `fields` names replaced.
std::string filled(std::string_view text, const std::map<std::string, std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t end = text[i] == '@' ? text.find('@', i + 1) : std::string_view::npos;
        if (end != std::string_view::npos) {
            const auto found = fields.find(std::string(text.substr(i + 1, end - i - 1)));
            if (found != fields.end()) {
                out += found->second;
                i = end + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string seconds_text(std::uint16_t q, std::uint8_t rate_index) {
    const double seconds =
        8.0 * static_cast<double>(played_byte_count(q)) * period_cycles[rate_index & 15] / cpu_hz;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// The example's memory areas and segments for the recording's banks: bank k in PRG bank k.
void add_bank_map(std::map<std::string, std::string>& fields, const std::string& symbol,
                  long banks) {
    const long image = image_banks(banks);
    std::string areas, segments;
    for (long bank = 0; bank < banks; ++bank) {
        areas += format(
            "    B%02ld:    start = $C000, size = $2000, file = %%O, fill = yes, "
            "bank = %ld;\n",
            bank, bank);
        segments += "    " + symbol + format("_%02ld: load = B%02ld, type = ro;\n", bank, bank);
    }
    if (image - 2 > banks)
        areas += format("    UNUSED: start = $C000, size = $%lX, file = %%O, fill = yes;\n",
                        (image - 2 - banks) * 0x2000);
    fields["BANK_AREAS"] = areas;
    fields["BANK_SEGMENTS"] = segments;
    fields["PRG_16K"] = std::to_string(image / 2);
    fields["FIXED_8000"] = std::to_string(image - 2);
    fields["FIXED_E000"] = std::to_string(image - 1);
}

}  // namespace

file_list export_files(const std::string& name, std::span<const std::uint8_t> stream,
                       std::uint16_t q, std::uint8_t rate_index) {
    const std::string symbol = export_symbol(name);
    const std::vector<export_chunk> chunks = export_chunks(q);
    const long banks = static_cast<long>((stream.size() - 1) / window_bytes + 1);
    file_list files;
    for (long bank = 0; bank < banks; ++bank) {
        const auto from = stream.begin() + bank * static_cast<long>(window_bytes);
        const auto to = bank + 1 == banks ? stream.end() : from + window_bytes;
        files.emplace_back(bank_file(symbol, bank), std::vector<std::uint8_t>(from, to));
    }
    const std::string inc = include_file(symbol, q, rate_index, banks, chunks);
    files.emplace_back(symbol + ".inc", std::vector<std::uint8_t>(inc.begin(), inc.end()));

    std::map<std::string, std::string> fields{
        {"NAME", symbol},
        {"Q", std::to_string(q)},
        {"STREAM_BYTES", std::to_string(stream.size())},
        {"RATE", std::to_string(rate_index)},
        {"RATE_HZ", std::to_string(std::lround(cpu_hz / period_cycles[rate_index & 15]))},
        {"SECONDS", seconds_text(q, rate_index)},
        {"BANKS", std::to_string(banks)},
        {"CHUNKS", std::to_string(chunks.size())}};
    add_bank_map(fields, symbol, banks);
    for (const export_source& source : export_sources()) {
        const std::string text = filled(source.text, fields);
        files.emplace_back(std::string(source.name),
                           std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    const std::string marker = "Written by tonerom --export; the next export replaces it.\n";
    files.emplace_back(export_marker, std::vector<std::uint8_t>(marker.begin(), marker.end()));
    return files;
}

}  // namespace tonerom
