// The export's text files: the include file with each sound's chunk table and number, the bank
// segments, and the module, example and its memory map filled in from player/export/'s templates.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "dmc/facts.h"
#include "export/export.h"
#include "nes/nes.h"

namespace tonerom {
namespace {

using file_list = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// The arguments are read as long, so a pattern must use %ld or %lX, and arguments it doesn't name
// are ignored. The result is cut at 159 characters, which is why callers join symbols of any
// length with + instead of passing them through here.
std::string format(const char* pattern, long a, long b = 0, long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Both the list of written files and the .incbin lines take the name from here, so they can't
// drift apart. Bank 3 of kick is kick-03.bin.
std::string bank_file(const std::string& symbol, long bank) {
    return symbol + format("-%02ld.bin", bank);
}

// The smallest power of two of 8 KiB banks, at least four (32 KiB), that holds the recording's
// banks and the two fixed ones.
long image_banks(long recording_banks) {
    // Doubling from four gives 4 for 2 recording banks, 8 for 3 to 6 and 16 for 7, since the two
    // fixed banks are counted in.
    long banks = 4;
    while (banks < recording_banks + 2) banks *= 2;
    return banks;
}

// One segment per bank file, each included whole and checked by the linker: run at $C000,
// its bank number one R6 can take and not that of the bank before it.
std::string bank_segments(const std::string& s, long banks) {
    std::string text;
    // The segment names made here, such as kick_00, must match those add_bank_map writes into the
    // linker map. The asserts use lderror because addresses and bank numbers are settled only at
    // link time.
    for (long bank = 0; bank < banks; ++bank) {
        const std::string label = s + format("_bank_%02ld", bank);
        text += ".segment \"" + s + format("_%02ld\"\n", bank) + label + ":\n";
        text += "        .incbin \"" + bank_file(s, bank) + "\"\n";
        text += ".assert " + label + " = $C000, lderror, \"" + s +
                format("_%02ld must run at $C000\"\n", bank);
        text += ".assert .bank(" + label + ") < 64, lderror, \"MMC3 R6 takes banks 0-63\"\n";
        // Bank 0 has no bank before it to compare with.
        if (bank > 0)
            text += ".assert .bank(" + label + ") <> .bank(" + s + format("_bank_%02ld", bank - 1) +
                    "), lderror, \"give each bank's memory area its bank number (bank = N)\"\n";
    }
    return text;
}

// A sound as the include file names it: its symbol, its number's constant and its chunks.
struct named_sound {
    // The symbol keeps its case and prefixes the sound's labels and constants; the number is the
    // name of the constant that holds the sound's index.
    std::string symbol, number;
    stream_place place;
    std::vector<export_chunk> chunks;
};

// Symbols from the sounds' names, each unlike those before it in upper case too (the number's
// constant is upper case).
std::vector<named_sound> named_sounds(std::span<const export_sound> sounds) {
    std::vector<named_sound> named;
    std::set<std::string> taken;
    const auto upper = [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    for (const export_sound& sound : sounds) {
        const std::string base = export_symbol(sound.name);
        std::string symbol = base;
        // The suffix goes on the base each time, so it never piles up: kick, Kick, kick become
        // kick, Kick_2, kick_3. The last one tries kick_2 first, but KICK_2 is already taken by
        // the second.
        for (int n = 2; taken.count(upper(symbol)); ++n) symbol = base + "_" + std::to_string(n);
        taken.insert(upper(symbol));
        // The chunks are worked out from the sound's place in the joined streams, so their banks
        // and start values already count the sounds lying before it.
        named.push_back({symbol, "TONEROM_SOUND_" + upper(symbol), sound.place,
                         export_chunks(sound.place.q, sound.place.start)});
    }
    return named;
}

// The tables tonerom_start reads: each sound's address by its number, then per sound its chunk
// count, rate index, start level and chunks.
std::string chunk_tables(const std::string& s, const std::vector<named_sound>& sounds) {
    // The segment switch is needed because bank_segments leaves the last bank's segment open, and
    // the tables would otherwise land in that bank after its data.
    std::string text = "\n.segment \"RODATA\"\n.export tonerom_sounds\n";
    text += "tonerom_sounds:                 ; each sound's table, by its number\n";
    // The addresses come first in an unbroken run, in the order of the sounds, so that a sound's
    // number indexes them; the tables they point to differ in length.
    for (const named_sound& sound : sounds)
        text += "        .addr   " + sound.symbol + "_recording\n";
    for (const named_sound& sound : sounds) {
        const std::string& t = sound.symbol;
        text += t + "_recording:\n";
        text += "        .byte   " + t + "_CHUNKS, " + s + "_RATE_INDEX, " + s + "_START_LEVEL\n";
        text += "        ; per chunk: 8 KiB bank, start ($C000 + 64 x), length (16 x + 1 bytes)\n";
        // The bank byte is left to the linker through .bank, so it follows the bank number the
        // memory map gives, not the file's own number. Start and length pass as long, so they
        // print as numbers and not as characters.
        for (const export_chunk& chunk : sound.chunks)
            text += "        .byte   <.bank(" + s +
                    format("_bank_%02ld), %ld, %ld\n", chunk.bank, chunk.start, chunk.length);
    }
    return text;
}

std::string sound_constants(const named_sound& sound, long number) {
    const std::string& t = sound.symbol;
    std::string text = sound.number + format(" = %ld   ; for tonerom_start, in A\n", number);
    text += t + format("_Q = %ld            ; the stream is 16 x Q + 1 bytes\n", sound.place.q);
    // This goes out as an expression for the assembler, while the played count below is worked out
    // here because it depends on where the stream starts. With Q = 3 the stream is 49 bytes.
    text += t + "_STREAM_BYTES = 16 * " + t + "_Q + 1\n";
    text += t + format("_PLAYED_BYTES = %ld  ; with the repeated and neutral bytes\n",
                       static_cast<long>(played_byte_count(sound.place.q, sound.place.start)));
    return text + t + format("_CHUNKS = %ld\n", static_cast<long>(sound.chunks.size()));
}

std::string include_file(const std::string& s, std::uint8_t rate_index, long banks,
                         const std::vector<named_sound>& sounds) {
    std::string text = "; " + s + ".inc: " +
                       (sounds.size() == 1 ? "the recording " + s
                                           : format("the %ld sounds of ", std::ssize(sounds)) + s) +
                       " for tonerom_play.s, exported by tonerom.\n"
                       "; Include it in one source file; see README.txt.\n\n";
    text += s + format("_RATE_INDEX = %ld   ; DMC rate, $4010 bits 3-0\n", rate_index);
    text += s + format("_START_LEVEL = %ld  ; $4011 before the first byte\n", player_start_level);
    text += s + format("_BANKS = %ld        ; 8 KiB banks\n", banks);
    text +=
        format("TONEROM_SOUNDS = %ld   ; numbered 0 to TONEROM_SOUNDS - 1\n\n", std::ssize(sounds));
    for (std::size_t i = 0; i < sounds.size(); ++i)
        text += sound_constants(sounds[i], static_cast<long>(i)) + "\n";
    return text + bank_segments(s, banks) + chunk_tables(s, sounds);
}

// `text` with each @FIELD@ (capitals, digits, underscores) that `fields` names replaced.
std::string filled(std::string_view text, const std::map<std::string, std::string>& fields) {
    std::string out;
    // A replacement is copied without being scanned again, so a value holding @ can't start
    // another field.
    for (std::size_t i = 0; i < text.size();) {
        // An @ with no second @ after it gives npos and is copied as plain text.
        const std::size_t end = text[i] == '@' ? text.find('@', i + 1) : std::string_view::npos;
        if (end != std::string_view::npos) {
            const auto found = fields.find(std::string(text.substr(i + 1, end - i - 1)));
            if (found != fields.end()) {
                out += found->second;
                i = end + 1;
                continue;
            }
        }
        // Only one character is passed on, even when a closing @ was found. In "a@b @NAME@" the
        // first pair encloses "b ", which is no field, and the second @ must stay free to open
        // NAME.
        out += text[i++];
    }
    return out;
}

std::string seconds_text(const stream_place& place, std::uint8_t rate_index) {
    // Each played byte is 8 output bits, and each bit lasts one DMC period in CPU cycles. At 54
    // cycles a bit, 10000 bytes last about 2.41 s. The mask keeps the index within the 16 rates.
    const double seconds = 8.0 * static_cast<double>(played_byte_count(place.q, place.start)) *
                           dmc_period_cycles[rate_index & 15] / static_cast<double>(ntsc_cpu_hz);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// README's line for each sound: its number, symbol and size.
std::string sound_lines(const std::vector<named_sound>& sounds, std::uint8_t rate_index) {
    std::string text;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        const named_sound& sound = sounds[i];
        // The size shown is that of the stored stream, while the seconds count the played bytes,
        // repeats included.
        text += "  " + sound.number + format(" = %ld: ", static_cast<long>(i)) + sound.symbol +
                format("_recording, Q = %ld, %ld bytes, ", sound.place.q,
                       static_cast<long>(16 * sound.place.q + 1)) +
                seconds_text(sound.place, rate_index) +
                format(" s, %ld DMC chunks\n", std::ssize(sound.chunks));
    }
    return text;
}

// The example's memory areas and segments for the recording's banks: bank k in PRG bank k.
void add_bank_map(std::map<std::string, std::string>& fields, const std::string& symbol,
                  long banks) {
    // For 3 recording banks the image is 8 banks: 0 to 2 hold the recording, 3 to 5 are the UNUSED
    // area of $6000 bytes, and 6 and 7 are the fixed banks.
    const long image = image_banks(banks);
    std::string areas, segments;
    for (long bank = 0; bank < banks; ++bank) {
        // The doubled percent sign leaves %O, ld65's name for its output file. Filling pads a
        // short last bank to its full size, so that the areas after it keep their offsets in the
        // image.
        areas += format(
            "    B%02ld:    start = $C000, size = $%lX, file = %%O, fill = yes, "
            "bank = %ld;\n",
            bank, window_bytes, bank);
        segments += "    " + symbol + format("_%02ld: load = B%02ld, type = ro;\n", bank, bank);
    }
    // With 2 or 6 recording banks nothing lies between them and the fixed ones, and no area is
    // written.
    if (image - 2 > banks)
        areas += format("    UNUSED: start = $C000, size = $%lX, file = %%O, fill = yes;\n",
                        (image - 2 - banks) * window_bytes);
    fields["BANK_AREAS"] = areas;
    fields["BANK_SEGMENTS"] = segments;
    // The division is exact, because the image is a power of two of at least four banks.
    fields["PRG_16K"] = std::to_string(image / 2);
    fields["FIXED_8000"] = std::to_string(image - 2);
    fields["FIXED_E000"] = std::to_string(image - 1);
}

// What the example's Makefile builds beside the exported files: those its clean rule removes.
std::vector<std::string> built_by_make() {
    // The names come from the template's own clean rule, so the marker and the rule stay in step.
    // They are read before any field is filled in, so they must stand there literally.
    const auto makefile = std::find_if(export_sources().begin(), export_sources().end(),
                                       [](const export_source& s) { return s.name == "Makefile"; });
    assert(makefile != export_sources().end());
    const std::string_view text = makefile->text;
    const std::string_view removal = "\trm -f ";
    // The search starts at the clean rule so that an rm in an earlier rule isn't taken. The
    // template must have that rule, with a line that starts with a tab and "rm -f ".
    const std::size_t from = text.find(removal, text.find("\nclean:")) + removal.size();
    const std::string_view line = text.substr(from, text.find('\n', from) - from);
    std::vector<std::string> names;
    for (std::size_t at = 0; at < line.size();) {
        // The last name has no space after it and ends with the line. Two spaces in a row give an
        // empty name, which is skipped.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) names.emplace_back(line.substr(at, end - at));
        at = end + 1;
    }
    assert(!names.empty());
    return names;
}

}  // namespace

// At least one sound is needed, since the first one's constant fills a field of the templates.
file_list export_files(const std::string& name, std::span<const std::uint8_t> streams,
                       std::span<const export_sound> sounds, std::uint8_t rate_index) {
    const std::string symbol = export_symbol(name);
    const std::vector<named_sound> named = named_sounds(sounds);
    // This rounds up to whole banks: 8192 bytes take one and 8193 take two.
    const long banks = static_cast<long>((std::ssize(streams) - 1) / window_bytes + 1);
    file_list files;
    for (long bank = 0; bank < banks; ++bank) {
        const auto from = streams.begin() + bank * window_bytes;
        // The last file stops where the streams do and may be shorter than a bank; for 8193 bytes
        // it holds a single byte.
        const auto to = bank + 1 == banks ? streams.end() : from + window_bytes;
        files.emplace_back(bank_file(symbol, bank), std::vector<std::uint8_t>(from, to));
    }
    const std::string inc = include_file(symbol, rate_index, banks, named);
    files.emplace_back(symbol + ".inc", std::vector<std::uint8_t>(inc.begin(), inc.end()));

    std::map<std::string, std::string> fields{
        {"NAME", symbol},
        {"SOUNDS", named.size() == 1 ? "a recording" : std::to_string(named.size()) + " sounds"},
        {"SOUND_LINES", sound_lines(named, rate_index)},
        {"FIRST_SOUND", named.front().number},
        {"STREAM_BYTES", std::to_string(streams.size())},
        {"RATE", std::to_string(rate_index)},
        {"RATE_HZ", std::to_string(std::lround(dmc_rate_hz(rate_index & 15)))},
        {"BANKS", std::to_string(banks)}};
    // The bank fields must be in the map before the templates are filled, or their @FIELD@ marks
    // would stay in the text.
    add_bank_map(fields, symbol, banks);
    for (const export_source& source : export_sources()) {
        const std::string text = filled(source.text, fields);
        files.emplace_back(std::string(source.name),
                           std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // The marker's list is gathered once every other file is in place, so a file added to the
    // export later belongs above this step. Otherwise the marker wouldn't name it and the next
    // export would refuse the folder.
    std::vector<std::string> names = built_by_make();
    for (const auto& [file, bytes] : files) names.push_back(file);
    const std::string marker = directory_marker_text(
        "Written by tonerom --export. The next export replaces this folder only while it holds\n"
        "nothing but this file and the files named below.",
        names);
    files.emplace_back(export_marker, std::vector<std::uint8_t>(marker.begin(), marker.end()));
    return files;
}

file_list export_files(const std::string& name, std::span<const std::uint8_t> stream,
                       std::uint16_t q, std::uint8_t rate_index) {
    // A lone stream starts at byte 0 of bank file 0. The sound shares the export's name, so both
    // get the same symbol.
    const export_sound sound{name, {0, q}};
    return export_files(name, stream, std::span(&sound, 1), rate_index);
}

}  // namespace tonerom
