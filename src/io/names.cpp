// Name lookup: a name as typed, or the entry that matches it ignoring letter case, part by part.
#include <algorithm>
#include <cerrno>

#include "io/io.h"

namespace tonerom {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal takes its length from a alone.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of `dir` (a prefix ending in "/" or empty for the current directory) that matches
// `part` ignoring case, or empty. Several matches: the first in byte order, so runs agree.
std::string case_blind_entry(platform& os, const std::string& dir, const std::string& part,
                             bool want_directory) {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as having no match.
    if (os.list_directory(dir.empty() ? "." : dir, names) < 0) return {};
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!same_ignoring_case(name, part)) continue;
        // For a folder part, a matching file is passed over: with a file "Data" and a folder
        // "data", "DATA/x" finds "data".
        if (!want_directory || os.kind_of(dir + name) == entry_kind::directory) return name;
    }
    return {};
}

}  // namespace

// With a folder "Docs" holding "a.TXT", typed "docs/A.txt" grows found from "" to "Docs/" and
// returns "Docs/a.TXT".
std::string resolve_name(platform& os, const std::string& typed) {
    if (typed.find_first_of("*?") != std::string::npos)
        throw unhandled_error{"Bad file name", 0, file_op::lookup, 0, typed};
    std::string found = typed.starts_with('/') ? "/" : "";
    std::size_t start = found.size();
    while (true) {
        const std::size_t slash = typed.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string part = typed.substr(start, last ? std::string::npos : slash - start);
        if (last) {
            if (os.kind_of(found + part) != entry_kind::missing) return found + part;
            const std::string match = case_blind_entry(os, found, part, false);
            return found + (match.empty() ? part : match);
        }
        // An empty part comes from a doubled slash and is dropped, so "a//b" becomes "a/b".
        if (!part.empty()) {
            std::string name = part;
            const entry_kind kind = os.kind_of(found + part);
            if (kind == entry_kind::missing) name = case_blind_entry(os, found, part, true);
            // An exact name that is a regular file ends the search, even if a folder differing in
            // case exists.
            if (name.empty() || kind == entry_kind::file)
                throw unhandled_error{"Path not found", 0, file_op::lookup,
                                      kind == entry_kind::file ? ENOTDIR : ENOENT, typed};
            found += name + "/";
        }
        start = slash + 1;
    }
}

file_place place_of(platform& os, const std::string& typed) {
    const std::string name = resolve_name(os, typed);
    file_place place;
    if (os.identify(name, place.id) == 0) return place;
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    place.name = slash == std::string::npos ? name : name.substr(slash + 1);
    // A folder that cannot be told is not one a file can be made in: the name alone tells it.
    if (os.identify(folder, place.id) != 0) return {{}, name};
    return place;
}

file_place place_of_standard_input(platform& os) {
    file_place place;
    if (os.identify_standard_input(place.id) != 0) place.name = "-";
    return place;
}

namespace {

void refuse_unmatched_pattern(platform& os, const std::string& typed) {
    if (typed.find_first_of("*?") != std::string::npos && os.kind_of(typed) == entry_kind::missing)
        throw unhandled_error{"File not found", 0, file_op::lookup, ENOENT, typed};
}

}  // namespace

std::string resolve_input_name(platform& os, const std::string& typed) {
    refuse_unmatched_pattern(os, typed);
    return resolve_name(os, typed);
}

file_place place_of_input(platform& os, const std::string& typed) {
    if (typed == "-") return place_of_standard_input(os);
    refuse_unmatched_pattern(os, typed);
    return place_of(os, typed);
}

void delete_quietly(platform& os, const std::string& name) {
    try {
        os.remove(resolve_name(os, name));
    } catch (const unhandled_error&) {
        // A name that cannot be found or formed is a file that is not there to delete.
    }
}

}  // namespace tonerom
