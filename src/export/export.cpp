// The export: the chunks of a stream as the player fetches them, the symbols its sounds are named
// by, and the check of the folder it is written into.
#include "export/export.h"

#include <cassert>

#include "nes/nes.h"

namespace tonerom {
namespace {

constexpr std::int32_t start_unit = 64;   // bytes per DMC start value
constexpr std::int32_t length_unit = 16;  // bytes per DMC length value

// Removes a directory being made, files and all, unless the run got as far as putting it in
// place: a failed export leaves nothing behind.
class unfinished_directory {
  public:
    unfinished_directory(platform& os, std::string path) : os_(os), path_(std::move(path)) {}
    ~unfinished_directory() {
        if (!path_.empty()) remove_directory_quietly(os_, path_);
    }
    unfinished_directory(const unfinished_directory&) = delete;
    unfinished_directory& operator=(const unfinished_directory&) = delete;
    void placed() { path_.clear(); }

  private:
    platform& os_;
    std::string path_;
};

}  // namespace

std::vector<export_chunk> export_chunks(std::uint16_t q, std::int64_t start) {
    const std::vector<std::int32_t> played = played_sequence(q, start);
    std::vector<export_chunk> chunks;
    std::size_t first = 0;
    for (std::size_t i = 1; i <= played.size(); ++i) {
        // A chunk ends before a byte that plays again (the next chunk starts on it) and after
        // the neutral byte, which ends a full window.
        if (i < played.size() && played[i] != played[i - 1] && played[i - 1] >= 0) continue;
        const std::int64_t head = start + played[first];
        const auto bytes = static_cast<std::int32_t>(i - first);
        assert(played[first] >= 0 && head % start_unit == 0 && (bytes - 1) % length_unit == 0);
        chunks.push_back({static_cast<int>(head / window_bytes),
                          static_cast<std::uint8_t>(head % window_bytes / start_unit),
                          static_cast<std::uint8_t>((bytes - 1) / length_unit)});
        first = i;
    }
    return chunks;
}

std::string export_symbol(const std::string& name) {
    std::string symbol;
    for (const char c : name) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        symbol += keep ? c : '_';
    }
    if (symbol.empty()) return "recording";
    return symbol[0] >= '0' && symbol[0] <= '9' ? "_" + symbol : symbol;
}

std::string export_refusal(platform& os, const std::string& dir) {
    const std::string refusal = replace_refusal(os, dir, export_marker);
    if (refusal.empty()) return "";
    return refusal + "; give --export a new folder, an empty one or an earlier export's";
}

void write_export(platform& os, const std::string& dir, const std::string& name,
                  std::span<const std::uint8_t> streams, std::span<const export_sound> sounds,
                  std::uint8_t rate_index) {
    assert(!sounds.empty() &&
           static_cast<std::int64_t>(streams.size()) == sounds.back().place.end());
    const auto files = export_files(name, streams, sounds, rate_index);
    const std::string temporary = make_temporary_directory(os, dir);
    unfinished_directory made(os, temporary);
    for (const auto& [file, bytes] : files)
        write_new_file(os, temporary + "/" + file, bytes, dir + "/" + file);
    replace_directory(os, temporary, dir, export_marker);
    made.placed();
}

}  // namespace tonerom
