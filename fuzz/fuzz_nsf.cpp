// The NSF side under arbitrary tracks: the fuzz input chooses the DMC rate, up to 64 tracks of
// any length (up to past what 1 MiB holds), the bytes they play and the header's texts (any
// bytes, cut UTF-8 sequences included). Every chunk must be armed more than a frame inside the
// span in which the DMC takes it; a track's bytes must rise from 0 to the start level, hold its
// played bytes and come back to rest; and the files, when the plan fits, must be the header and
// the NSFe chunks over the data that holds each chunk in its bank and the player's tables, with
// no temporary file left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dmc/facts.h"
#include "memory_platform.h"
#include "nes/nes.h"
#include "nsf/nsf.h"

namespace tonerom::fuzz {
namespace {

struct reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint32_t take(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) value = value << 8 | (at < size ? data[at++] : 0);
        return value;
    }
    std::string text() {
        const std::size_t length = take(1) % 48;
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(take(1) | 0x01);
        return out;
    }
};

// Lengths where the chunks change: the shortest, one chunk less its ramps, whole chunks.
constexpr std::int64_t edges[] = {1, 2, 3572, 3831, 3832, 4081, 8162, 8163, 1'040'000, 1'100'000};

TONEROM_UNTRACED bytes pattern(std::size_t length, std::uint32_t seed) {
    bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    return out;
}

int level_after(std::span<const std::uint8_t> bytes, int level) {
    for (const std::uint8_t byte : bytes)
        for (int bit = 0; bit < 8; ++bit) level = next_level(level, (byte >> bit) & 1);
    return level;
}

void check_plan(const nsf_plan& plan, std::span<const std::int64_t> counts, int rate) {
    long bank = 1;
    for (int t = 0; t < std::ssize(plan.tracks); ++t) {
        const nsf_track_plan& track = plan.tracks[static_cast<std::size_t>(t)];
        std::int64_t length = 0;
        for (int n = track.first_chunk; n <= track.last_chunk; ++n) {
            const nsf_chunk& c = plan.chunks[static_cast<std::size_t>(n)];
            check(c.bank == static_cast<std::uint8_t>(bank++), "chunks take banks in order");
            check(n == track.last_chunk || c.length_value == 255, "every chunk but the last full");
            length += 16 * std::int64_t{c.length_value} + 1;
        }
        check(length == track_byte_count(counts[static_cast<std::size_t>(t)], rate),
              "the chunks hold the track's bytes");
        check(16 * plan.chunks[static_cast<std::size_t>(track.last_chunk)].length_value + 1 >=
                  nsf_shortest_last_chunk,
              "the last chunk is long enough to be armed");
        for (int n = 1; n <= track.last_chunk - track.first_chunk + 1; ++n) {
            const arming_times times = arming_of(plan, t, n);
            check(
                times.at - times.from > nsf_frame_cycles && times.to - times.at > nsf_frame_cycles,
                "each arming more than a frame inside its span");
        }
    }
    check(plan.banks == bank, "the banks counted are those taken");
}

void check_track(const bytes& track, const bytes& played, int rate) {
    check(std::ssize(track) == track_byte_count(std::ssize(played), rate), "the track's length");
    const std::size_t rise = (track.size() - played.size()) / 2;  // an upper bound
    std::size_t at = 0;
    while (at <= rise && std::memcmp(track.data() + at, played.data(), played.size()) != 0) ++at;
    check(at <= rise, "the played bytes are in the track whole");
    check(level_after(std::span(track).first(at), 0) == player_start_level,
          "the rise ends on the start level");
    // Back at rest, and from there on silent.
    int level = level_after(std::span(track).first(at + played.size()), 0);
    std::size_t i = at + played.size();
    for (; i < track.size() && level > 0; ++i)
        level = level_after(std::span(track).subspan(i, 1), level);
    check(level == 0, "the track ends at rest");
    check(std::all_of(track.begin() + static_cast<long>(i), track.end(),
                      [](std::uint8_t b) { return b == 0; }),
          "and silent from there on");
}

}  // namespace
}  // namespace tonerom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonerom;
    using namespace tonerom::fuzz;
    reader in{data, size};
    const int rate = static_cast<int>(in.take(1) % 16);
    const std::size_t count = in.take(1) % nsf_most_tracks + 1;
    std::vector<std::int64_t> counts;
    std::int64_t total = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const std::uint32_t word = in.take(3);
        std::int64_t length = word & 0x800000 ? edges[word % std::size(edges)] + (word >> 8 & 7)
                                              : (word & 0x7FFFFF) % 40000 + 1;
        // Past 1.2 MiB the plan alone is checked, not a file of it.
        length = std::min<std::int64_t>(length, 1'200'000 - total);
        if (length < 1) break;
        counts.push_back(length);
        total += length;
    }
    nsf_names names{in.text(), in.text(), in.text(), {}};
    const nsf_plan plan = plan_nsf(counts, rate);
    check(plan.tracks.size() == counts.size(), "a plan for each track");
    check_plan(plan, counts, rate);
    std::vector<bytes> played;
    for (std::size_t t = 0; t < counts.size(); ++t) {
        names.track_titles.push_back(in.text());
        played.push_back(
            pattern(static_cast<std::size_t>(counts[t]), static_cast<std::uint32_t>(t)));
    }
    if (plan.banks > nsf_most_banks) return 0;  // the run refuses it before it gets here

    memory_platform os;
    const bytes player(64, 0xEA);
    {
        file_channels files(os);
        const long banks = write_nsf_files(files, "set", names, played, rate, player);
        check(banks == plan.banks, "the banks written are the plan's");
    }
    check(os.guarded.empty() && os.open_descriptors() == 0, "temporaries released, all closed");
    check(os.files.size() == 2, "the two files and nothing else");
    const bytes* nsf = os.get("set.nsf");
    const bytes* nsfe = os.get("set.nsfe");
    check(nsf && nsfe, "both files in place");
    check(nsf->size() == 0x80 + static_cast<std::size_t>(plan.banks) * nsf_bank_bytes,
          "the header and the banks");
    check(std::memcmp(nsf->data(), "NESM\x1A\x01", 6) == 0 && (*nsf)[6] == counts.size(),
          "NSF 1 of the tracks");
    for (const std::size_t field : {0x0E, 0x2E, 0x4E})
        check((*nsf)[field + 31] == 0, "each text field ends in a zero");
    const std::uint8_t* bank0 = nsf->data() + 0x80;
    check(std::memcmp(bank0, player.data(), player.size()) == 0, "the player at the start");
    for (std::size_t n = 0; n < plan.chunks.size(); ++n) {
        check(bank0[nsf_chunk_bank_offset + n] == plan.chunks[n].bank, "the chunk table's banks");
        check(bank0[nsf_chunk_wait_low_offset + n] == (plan.chunks[n].wait & 0xFF),
              "the chunk table's waits");
    }
    // Each small track's bytes in its chunks' banks, in order.
    for (std::size_t t = 0; t < counts.size(); ++t) {
        if (counts[t] >= 20'000) continue;
        const bytes track = track_bytes(played[t], rate);
        check_track(track, played[t], rate);
        std::size_t from = 0;
        const nsf_track_plan& p = plan.tracks[t];
        for (int n = p.first_chunk; n <= p.last_chunk; ++n) {
            const nsf_chunk& c = plan.chunks[static_cast<std::size_t>(n)];
            const std::size_t length = 16 * std::size_t{c.length_value} + 1;
            check(std::memcmp(bank0 + c.bank * nsf_bank_bytes, track.data() + from, length) == 0,
                  "each chunk's bytes in its bank");
            from += length;
        }
    }
    const std::size_t data_at = nsfe->size() - 8 - (nsf->size() - 0x80);
    check(std::memcmp(nsfe->data() + data_at, bank0, nsf->size() - 0x80) == 0,
          "the NSFe's DATA is the NSF's");
    check(std::memcmp(nsfe->data() + nsfe->size() - 4, "NEND", 4) == 0, "NEND last");
    return 0;
}
