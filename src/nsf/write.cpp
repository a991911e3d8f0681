// The NSF and NSFe files of a plan: the NSF 1 header, the NSFe chunks, and the data both carry.
#include <algorithm>
#include <cassert>

#include "nsf/nsf.h"

namespace tonerom {
namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::int64_t text_field_bytes = 32;  // zero-terminated
constexpr int pal_play_period_us = 19997;      // unused: the file says NTSC only

// The lowest byte goes first, and bits above the 16th are dropped: 0x8001 is stored as 01 80. `at`
// must hold at least two bytes.
void put_le16(std::span<std::uint8_t> at, std::int64_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}

// Grows `out` by exactly four bytes, lowest first: 4096 becomes 00 10 00 00.
void append_le32(bytes& out, std::int64_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift & 0xFF));
}

// `text` cut to at most `most` bytes without splitting a UTF-8 sequence.
std::string cut_text(const std::string& text, std::size_t most) {
    if (text.size() <= most) return text;
    // `text[end]` is the first byte to be dropped. If it continues a character, the cut would
    // split that character, so `end` moves back to its lead byte and the whole character goes.
    // With `most` 31 and a two-byte character at 30 and 31, 30 bytes are kept.
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The banks mapped at $8000, $9000, ... $F000 when INIT is called: the player and its tables at
// $8000 and again at $E000 for the silent byte; the first chunk's bank in the DMC's slots (which
// INIT maps itself, but a nonzero byte is what turns bank switching on).
std::array<std::uint8_t, 8> initial_banks() {
    // The fifth and sixth entries are $C000 and $D000, the seventh $E000. Bank 1 is the first
    // chunk's because `plan_nsf` numbers chunk banks from 1.
    return {0, 0, 0, 0, 1, 1, 0, 0};
}

// The index is not checked here. The tables lie back to back, so a chunk index must stay below 256
// and a track index below 64, or the byte lands in the next table.
void put_table(bytes& data, std::int64_t offset, std::size_t index, std::uint8_t value) {
    data[static_cast<std::size_t>(offset) + index] = value;
}

// Each field has a table of its own, one byte an entry, so a 16-bit wait is split over two: a wait
// of 300 (0x012C) puts 0x2C in the low table and 0x01 in the high one, at the same index.
void put_tables(bytes& data, const nsf_plan& plan) {
    for (std::size_t n = 0; n < plan.chunks.size(); ++n) {
        const nsf_chunk& c = plan.chunks[n];
        put_table(data, nsf_chunk_bank_offset, n, c.bank);
        put_table(data, nsf_chunk_length_offset, n, c.length_value);
        put_table(data, nsf_chunk_wait_low_offset, n, static_cast<std::uint8_t>(c.wait & 0xFF));
        put_table(data, nsf_chunk_wait_high_offset, n, static_cast<std::uint8_t>(c.wait >> 8));
    }
    for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
        const nsf_track_plan& p = plan.tracks[t];
        // Chunk numbers fit a byte because `nsf_data` asserts at most 256 chunks, the last being
        // 255.
        put_table(data, nsf_track_first_offset, t, static_cast<std::uint8_t>(p.first_chunk));
        put_table(data, nsf_track_last_offset, t, static_cast<std::uint8_t>(p.last_chunk));
        put_table(data, nsf_track_end_low_offset, t, static_cast<std::uint8_t>(p.end_wait & 0xFF));
        put_table(data, nsf_track_end_high_offset, t, static_cast<std::uint8_t>(p.end_wait >> 8));
        put_table(data, nsf_track_rate_offset, t, static_cast<std::uint8_t>(p.rate_index));
    }
}

// One NSFe chunk: its length, its four-letter id, its data.
void append_chunk(bytes& out, const char (&id)[5], std::span<const std::uint8_t> data) {
    // The length counts the data alone, without the id or itself.
    append_le32(out, std::ssize(data));
    // The array's fifth element is the literal's closing zero, which must stay out of the file.
    out.insert(out.end(), id, id + 4);
    out.insert(out.end(), data.begin(), data.end());
}

// Zero-terminated texts one after another.
bytes texts(std::span<const std::string> list) {
    bytes out;
    for (const std::string& text : list) {
        out.insert(out.end(), text.begin(), text.end());
        // An empty text still gets its zero, so the texts after it keep their places and titles
        // stay matched to their tracks.
        out.push_back(0);
    }
    return out;
}

// INFO: the addresses, NTSC, no expansion chips, the track count and the first track (0-based).
bytes info_chunk(const nsf_plan& plan) {
    // The bytes not set below rely on this zero fill: 6 (region), 7 (expansion chips) and 9 (first
    // track).
    bytes info(10, 0);
    put_le16(std::span(info).subspan(0, 2), nsf_load_address);
    put_le16(std::span(info).subspan(2, 2), nsf_init_address);
    put_le16(std::span(info).subspan(4, 2), nsf_play_address);
    info[8] = static_cast<std::uint8_t>(plan.tracks.size());
    return info;
}

bytes nsfe_file(const nsf_plan& plan, const nsf_names& names, std::span<const std::uint8_t> data) {
    bytes out = {'N', 'S', 'F', 'E'};
    append_chunk(out, "INFO", info_chunk(plan));
    append_chunk(out, "BANK", initial_banks());
    // Only their order tells these texts apart.
    const std::string author[] = {names.title, names.artist, names.copyright, "tonerom"};
    append_chunk(out, "auth", texts(author));
    append_chunk(out, "tlbl", texts(names.track_titles));
    bytes times;
    // One four-byte time a track, in the order of the titles.
    for (const nsf_track_plan& track : plan.tracks) append_le32(times, track.milliseconds);
    append_chunk(out, "time", times);
    append_chunk(out, "DATA", data);
    append_chunk(out, "NEND", {});
    return out;
}

}  // namespace

std::array<std::uint8_t, 128> nsf_header(const nsf_plan& plan, const nsf_names& names) {
    std::array<std::uint8_t, 128> h{};
    const std::string magic = "NESM\x1A";
    std::copy(magic.begin(), magic.end(), h.begin());
    h[0x05] = 1;  // NSF 1
    h[0x06] = static_cast<std::uint8_t>(plan.tracks.size());
    h[0x07] = 1;  // the first track, counted from 1
    put_le16(std::span(h).subspan(0x08, 2), nsf_load_address);
    put_le16(std::span(h).subspan(0x0A, 2), nsf_init_address);
    put_le16(std::span(h).subspan(0x0C, 2), nsf_play_address);
    const std::string* fields[] = {&names.title, &names.artist, &names.copyright};
    for (std::size_t i = 0; i < 3; ++i) {
        // At most 31 bytes are copied into the zeroed field, so its last byte ends the text. The
        // fields start at 0x0E, 0x2E and 0x4E, and the third ends at 0x6D, just before the play
        // period.
        const std::string text = cut_text(*fields[i], text_field_bytes - 1);
        std::copy(text.begin(), text.end(), h.begin() + 0x0E + 0x20 * static_cast<long>(i));
    }
    put_le16(std::span(h).subspan(0x6E, 2), nsf_play_period_us);
    const std::array<std::uint8_t, 8> banks = initial_banks();
    std::copy(banks.begin(), banks.end(), h.begin() + 0x70);
    put_le16(std::span(h).subspan(0x78, 2), pal_play_period_us);
    return h;  // region 0 (NTSC), no expansion chips, no NSF2 fields
}

// `tracks` must be what `track_bytes` gives for the same streams and rate index as the plan, in
// the same order.
std::vector<std::uint8_t> nsf_data(const nsf_plan& plan, std::span<const std::uint8_t> player,
                                   std::span<const std::vector<std::uint8_t>> tracks) {
    assert(std::ssize(player) <= nsf_player_most_bytes && plan.banks <= nsf_most_banks);
    assert(tracks.size() == plan.tracks.size() && plan.chunks.size() <= 256);
    // Zeros fill whatever is not copied over, such as the 15 bytes after a full chunk of 4081 in
    // its 4096-byte bank.
    bytes data(static_cast<std::size_t>(plan.banks * nsf_bank_bytes), 0);
    // The player ends at or before 0x800, where the first table starts, so neither overwrites the
    // other.
    std::copy(player.begin(), player.end(), data.begin());
    put_tables(data, plan);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const nsf_track_plan& p = plan.tracks[t];
        std::int64_t from = 0;
        for (int n = p.first_chunk; n <= p.last_chunk; ++n) {
            const nsf_chunk& c = plan.chunks[static_cast<std::size_t>(n)];
            // The length comes back from the table's value, so the copy matches what the DMC will
            // play: 32 gives 513 bytes, 255 gives 4081.
            const std::int64_t length = 16 * std::int64_t{c.length_value} + 1;
            std::copy_n(tracks[t].begin() + from, length,
                        data.begin() + c.bank * std::ptrdiff_t{nsf_bank_bytes});
            from += length;
        }
        // The chunks must use up the track exactly. They do because `plan_nsf` and `track_bytes`
        // both take their length from `track_byte_count`, which pads the last chunk to 16L + 1
        // bytes.
        assert(from == std::ssize(tracks[t]));
    }
    return data;
}

long write_nsf_files(file_channels& files, const std::string& base, const nsf_names& names,
                     std::span<const std::vector<std::uint8_t>> played, int rate_index,
                     std::span<const std::uint8_t> player) {
    // These counts leave out the ramps and padding, which `plan_nsf` adds itself.
    std::vector<std::int64_t> counts;
    for (const auto& bytes : played) counts.push_back(std::ssize(bytes));
    const nsf_plan plan = plan_nsf(counts, rate_index);
    std::vector<std::vector<std::uint8_t>> chunks;
    for (const auto& bytes : played) chunks.push_back(track_bytes(bytes, rate_index));
    const bytes data = nsf_data(plan, player, chunks);
    files.open_output(2, base + ".nsf", file_channels::durability::synced);
    // The NSF is the 128-byte header with the data straight after it; the NSFe carries the same
    // data inside its DATA chunk.
    files.write(2, nsf_header(plan, names));
    files.write(2, data);
    files.close(2);
    // Channel 2 is used again, so the first file has to be closed before this.
    files.open_output(2, base + ".nsfe", file_channels::durability::synced);
    files.write(2, nsfe_file(plan, names, data));
    files.close(2);
    return plan.banks;
}

}  // namespace tonerom
