/*
 * Checks an export by reading its files back as a console would use them. The include file's text
 * is parsed into constants and chunk rows, a model of the DMC fetches bytes through those rows
 * from the bank files, and the fetches must equal what played_sequence and the stream predict. The
 * parser and the model work from the generated text and bank bytes, so an error in either output
 * shows up as a wrong byte or index. Further tests cover the split of a stream into banks, several
 * sounds sharing one set of banks, and how names become symbols and file names.
 */
#include "export/export.h"

#include <cerrno>
#include <map>
#include <regex>
#include <sstream>

#include "nes/nes.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

// A stream has the shape the DMC can fetch, 16q + 1 bytes, so q = 0 still gives one byte and q = 1
// gives 17.
bytes stream_of(std::uint16_t q, std::uint32_t seed = 7) {
    return test::audio_like_samples(16 * std::size_t{q} + 1, seed);
}

std::string text_of(const bytes& data) {
    return {data.begin(), data.end()};
}

// Keyed by file name so that tests can look files up in any order; at() then throws when an
// expected file is absent.
std::map<std::string, bytes> files_by_name(const std::string& name, const bytes& stream,
                                           std::uint16_t q, std::uint8_t rate) {
    std::map<std::string, bytes> files;
    for (auto& [file, data] : export_files(name, stream, q, rate)) files[file] = data;
    return files;
}

// What the include file says: its NAME_X = value constants and its chunk rows (bank file,
// DMC start value, DMC length value).
struct include_table {
    // Keys have the symbol and its underscore removed: tada_RATE_INDEX is stored as RATE_INDEX.
    std::map<std::string, long> constants;
    std::vector<export_chunk> chunks;
};

include_table read_include(const std::string& text, const std::string& symbol) {
    include_table table;
    // Not anchored at the end, so a comment may follow the value. The name part takes no digits,
    // which keeps Bell_3_Q from being read as a constant of Bell.
    const std::regex constant("^" + symbol + "_([A-Z_]+) = ([0-9]+)");
    // Matched against the whole line, so a row with anything after its third number is not taken.
    const std::regex row("^ +\\.byte +<\\.bank\\(" + symbol +
                         "_bank_([0-9]+)\\), ([0-9]+), ([0-9]+)$");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, constant)) table.constants[m[1]] = std::stol(m[2]);
        if (std::regex_match(line, m, row))
            table.chunks.push_back({std::stoi(m[1]), static_cast<std::uint8_t>(std::stoi(m[2])),
                                    static_cast<std::uint8_t>(std::stoi(m[3]))});
    }
    return table;
}

// The DMC playing the table from the bank files, from the hardware facts: a chunk fetches
// 16L + 1 bytes from $C000 + 64 x start on, through the bank at $C000 up to $DFFF and the
// neutral byte $55 at $E000. Each fetch as (stream index, byte), the neutral byte as -1.
std::vector<std::pair<std::int32_t, int>> dmc_fetches(const include_table& table,
                                                      const std::map<std::string, bytes>& files,
                                                      const std::string& symbol) {
    std::vector<std::pair<std::int32_t, int>> fetched;
    for (const export_chunk& chunk : table.chunks) {
        char name[32];
        std::snprintf(name, sizeof name, "-%02d.bin", chunk.bank);
        const bytes& bank = files.at(symbol + name);
        // The length value L means 16L + 1 bytes, so L = 0 still fetches one. A start value of 76
        // begins at $C000 + 4864 = $D300.
        for (long address = 0xC000 + 64 * chunk.start, n = 0; n < 16 * chunk.length + 1;
             ++n, ++address) {
            // Tested before the bank offset is used: $E000 is offset 8192, one past a full bank,
            // and its byte does not come from the bank file.
            if (address == 0xE000) {
                fetched.emplace_back(-1, neutral_byte);
                continue;
            }
            const long offset = address - 0xC000;
            // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in
            // functions that return void.
            EXPECT_LT(offset, static_cast<long>(bank.size())) << "past the end of " << name;
            // Stops before indexing outside the bank; the list returned is what was fetched up to
            // there.
            if (address > 0xE000 || offset >= static_cast<long>(bank.size())) return fetched;
            // Turns the place in a bank back into a stream index, each earlier bank counting 8192
            // bytes: offset 5 of bank 1 is index 8197.
            fetched.emplace_back(chunk.bank * 8192 + offset, bank[offset]);
        }
    }
    return fetched;
}

// The plan's edges: one, two and three chunks in the last window (up to 255, 507 and 511
// units), a window of one byte after full ones, and the largest stream MMC3 takes.
TEST(ExportTable, PlaysTheFixedPlanFromTheBankFiles) {
    // The list needs a single element type, so the largest q is cast to int to match the literals.
    for (const std::uint16_t q : {0, 1, 255, 256, 507, 508, 511, 512, 1023, 1024, 1532,
                                  static_cast<int>(largest_q(board::mmc3))}) {
        SCOPED_TRACE(q);
        const bytes stream = stream_of(q);
        const auto files = files_by_name("tada", stream, q, 13);
        include_table table = read_include(text_of(files.at("tada.inc")), "tada");
        std::vector<std::pair<std::int32_t, int>> due;
        for (const std::int32_t index : played_sequence(q))
            due.emplace_back(index, index < 0 ? neutral_byte : stream[index]);
        // Comparing indexes as well as bytes tells apart two places in the stream that happen to
        // hold the same value.
        EXPECT_EQ(dmc_fetches(table, files, "tada"), due);
        EXPECT_EQ(table.constants["Q"], q);
        EXPECT_EQ(table.constants["RATE_INDEX"], 13);
        EXPECT_EQ(table.constants["START_LEVEL"], player_start_level);
        EXPECT_EQ(table.constants["CHUNKS"], static_cast<long>(table.chunks.size()));
        EXPECT_EQ(table.constants["PLAYED_BYTES"], played_byte_count(q));
        // 512 units of 16 bytes fill a bank, and the extra byte decides the edge: q = 511 is 8177
        // bytes in one bank, q = 512 is 8193 bytes in two.
        EXPECT_EQ(table.constants["BANKS"], q / 512 + 1);
        EXPECT_EQ(table.chunks, export_chunks(q));
    }
}

TEST(ExportTable, BankFilesHoldTheStreamInOrder) {
    const std::uint16_t q = 1100;
    const bytes stream = stream_of(q);
    const auto files = files_by_name("tada", stream, q, 15);
    bytes joined;
    for (const char* name : {"tada-00.bin", "tada-01.bin", "tada-02.bin"}) {
        const bytes& bank = files.at(name);
        // The last bank is not padded: 17601 bytes less two full banks leaves 1217.
        EXPECT_EQ(bank.size(), std::string(name) == "tada-02.bin" ? 16 * 1100 + 1 - 16384 : 8192);
        joined.insert(joined.end(), bank.begin(), bank.end());
    }
    EXPECT_EQ(joined, stream);
    EXPECT_EQ(files.count("tada-03.bin"), 0u);
}

// The include file's lines from `label`'s line to the next label.
std::string labelled_part(const std::string& text, const std::string& label) {
    // The leading newline ties the match to the start of a line, so a longer label that merely
    // ends in this one is not found.
    const std::size_t from = text.find("\n" + label + ":\n");
    if (from == std::string::npos) return "";
    // Skips the label and three more characters: the newline before it, the colon and the newline
    // after it.
    const std::size_t body = from + label.size() + 3;
    const std::size_t next = text.find(":\n", body);
    return text.substr(
        body, next == std::string::npos ? std::string::npos : text.rfind('\n', next) - body);
}

// Sounds packed as an image packs them: from every kind of place (a window's start, inside
// one, its last boundary), one over a bank's end, each its own plan from its place.
TEST(ExportTable, EverySoundOfASetPlaysItsPlanFromItsPlace) {
    // Each start is the previous sound's end rounded up to 64, the DMC's address step: 300 units
    // end at 4801, so the next begins at 4864. That one runs on to 16065 and so crosses 8192.
    const std::vector<export_sound> sounds = {
        {"Bell", {0, 300}}, {"door-2", {4864, 700}}, {"bell", {16128, 4}}, {"Bell", {16256, 1}}};
    const bytes streams = test::audio_like_samples(sounds.back().place.end(), 5);
    std::map<std::string, bytes> files;
    for (auto& [file, data] : export_files("set", streams, sounds, 12)) files[file] = data;
    const std::string inc = text_of(files.at("set.inc"));
    const include_table common = read_include(inc, "set");
    EXPECT_EQ(common.constants.at("RATE_INDEX"), 12);
    EXPECT_EQ(common.constants.at("BANKS"), 2);
    // Names taken as symbols, a later one that would name the same constant numbered on.
    const char* symbols[] = {"Bell", "door_2", "bell_2", "Bell_3"};
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        SCOPED_TRACE(symbols[i]);
        const stream_place p = sounds[i].place;
        std::string upper = symbols[i];
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(inc.find("\nTONEROM_SOUND_" + upper + " = " + std::to_string(i) + " "),
                  std::string::npos);
        const include_table own = read_include(inc, symbols[i]);
        EXPECT_EQ(own.constants.at("Q"), p.q);
        EXPECT_EQ(own.constants.at("PLAYED_BYTES"), played_byte_count(p.q, p.start));
        // Rows name the banks by the set's symbol, which the sounds share, so the text is first
        // cut down to this sound's label.
        const include_table rows =
            read_include(labelled_part(inc, std::string(symbols[i]) + "_recording"), "set");
        EXPECT_EQ(own.constants.at("CHUNKS"), std::ssize(rows.chunks));
        EXPECT_EQ(rows.chunks, export_chunks(p.q, p.start));
        std::vector<std::pair<std::int32_t, int>> due;
        // played_sequence counts from the sound's own start while dmc_fetches counts from the
        // start of the set, so the start is added. Index 3328 of door-2 is 4864 + 3328 = 8192, the
        // first byte of bank 1.
        for (const std::int32_t index : played_sequence(p.q, p.start))
            due.emplace_back(index < 0 ? -1 : p.start + index,
                             index < 0 ? neutral_byte : streams[p.start + index]);
        EXPECT_EQ(dmc_fetches(rows, files, "set"), due);
    }
    EXPECT_NE(inc.find("TONEROM_SOUNDS = 4 "), std::string::npos);
    const std::string readme = text_of(files.at("README.txt"));
    EXPECT_NE(readme.find("TONEROM_SOUND_DOOR_2 = 1: door_2_recording, Q = 700"), std::string::npos)
        << readme;
}

TEST(ExportNames, FilesAndSymbolsTakeTheNameAsAnIdentifier) {
    // Replacement goes byte by byte, so an accented letter of two UTF-8 bytes becomes two
    // underscores. A leading digit gets an underscore before it, and an empty name falls back to a
    // fixed word.
    const std::pair<std::string, std::string> cases[] = {
        {"tada", "tada"},  {"Boom_2", "Boom_2"}, {"my sound", "my_sound"},      {"2nd", "_2nd"},
        {"", "recording"}, {"a.b-c", "a_b_c"},   {"\xc3\x89t\xc3\xa9", "__t__"}};
    for (const auto& [name, symbol] : cases) EXPECT_EQ(export_symbol(name), symbol) << name;
    const auto files = files_by_name("my sound", stream_of(1), 1, 15);
    for (const char* file :
         {"my_sound-00.bin", "my_sound.inc", "tonerom_play.s", "tonerom_play.inc", "example.s",
          "example.cfg", "Makefile", "README.txt", export_marker})
        EXPECT_EQ(files.count(file), 1u) << file;
    EXPECT_NE(text_of(files.at("example.s")).find(".include \"my_sound.inc\""), std::string::npos);
    const std::string inc = text_of(files.at("my_sound.inc"));
    EXPECT_NE(inc.find("TONEROM_SOUND_MY_SOUND = 0"), std::string::npos);
    EXPECT_NE(inc.find(".addr   my_sound_recording"), std::string::npos);
    // Bank files are searched too, as the loop makes no distinction between text and data.
    for (const auto& [file, data] : files)
        EXPECT_EQ(text_of(data).find("@NAME@"), std::string::npos) << file;
}

}  // namespace
}  // namespace tonerom
