// The export: a fixed-plan delta stream handed to a game of the developer's own as ca65/ld65
// assets: the stream in 8 KiB bank files, an include file with the table of DMC chunks, the
// MMC3 playback module, and an example host program with its ld65 map, Makefile and README.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/io.h"
#include "nes/nes.h"

namespace tonerom {

// One DMC chunk of an exported recording.
struct export_chunk {
    int bank = 0;             // 0-based bank file it is fetched from, mapped at $C000
    std::uint8_t start = 0;   // DMC start value: address $C000 + 64 x start
    std::uint8_t length = 0;  // DMC length value: 16 x length + 1 bytes
    bool operator==(const export_chunk&) const = default;
};

// The chunks, in playing order, that make the console play `played_sequence(q, start)` from the
// bank files of a stream of 16Q + 1 bytes that lies `start` bytes into them (bank file k holds
// bytes 8192k to 8192k + 8191).
std::vector<export_chunk> export_chunks(std::uint16_t q, std::int64_t start = 0);

// One sound of an export: the name its symbols are made from, and where its stream lies in the
// exported streams.
struct export_sound {
    std::string name;
    stream_place place;
};

// The base of the exported file names and of the symbols: `name`'s ASCII letters, digits and
// underscores, any other byte as "_", with "_" before a leading digit; "recording" if empty.
std::string export_symbol(const std::string& name);

// The file whose presence marks a directory as an export, which a later export may replace: it
// names every file the export wrote and those its Makefile builds.
constexpr const char* export_marker = ".tonerom-export";

// Why `write_export` would not replace `dir`, for the error line after its name ("holds
// mygame.s, which tonerom did not write; ..."), or empty when it may: `dir` is missing, empty,
// or an earlier export holding nothing its marker does not name.
std::string export_refusal(platform& os, const std::string& dir);

// The name and text of each file written as it is (the module, the example, the Makefile...),
// before the recording's values are put in for the @NAME@-style fields.
struct export_source {
    std::string_view name;
    std::string_view text;
};
std::span<const export_source> export_sources();

// The files of the export of `streams` (the sounds' streams as they lie in bank files, each
// sound's 16Q + 1 bytes in its place, played at DMC rate index `rate_index`, 0-15) under the
// base name `export_symbol(name)`: file name, then bytes. Each sound is numbered in order, its
// symbols made from `export_symbol` of its name, "_2", "_3"... added to a name taken before.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> export_files(
    const std::string& name, std::span<const std::uint8_t> streams,
    std::span<const export_sound> sounds, std::uint8_t rate_index);

// The export of one sound, `stream`, of 16Q + 1 bytes, named as the export is.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> export_files(
    const std::string& name, std::span<const std::uint8_t> stream, std::uint16_t q,
    std::uint8_t rate_index);

// Writes `export_files(...)` into the directory `dir`, made whole in a new directory beside it
// and then renamed into place; an older export under `dir` is replaced only once the new one is
// complete. The streams must fit MMC3 (`largest_q(board::mmc3)` for one).
void write_export(platform& os, const std::string& dir, const std::string& name,
                  std::span<const std::uint8_t> streams, std::span<const export_sound> sounds,
                  std::uint8_t rate_index);

}  // namespace tonerom
