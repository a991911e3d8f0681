// The folders an export is made in: a temporary folder beside the final one, and its replacement
// of an earlier export's.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/io.h"

namespace tonerom {
namespace {

// `path` without trailing slashes (a lone "/" stays).
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder part of `path` with its slash ("" for the current directory).
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A name in the folder of `path` that no entry has yet, made as a directory and guarded, so
// that an interrupt removes it with what it holds.
std::string new_directory_beside(platform& os, const std::string& path) {
    const std::string folder = folder_of(without_trailing_slash(path));
    for (int attempt = 0;; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", os.random_number());
        const std::string name = folder + ".tonerom-" + suffix + ".tmp";
        // Guarded before it exists, so an interrupt between the two cannot leave it behind.
        if (const int guarded = os.guard_temporary(name); guarded < 0)
            raise_errno(-guarded, 0, file_op::open, path);
        const int made = os.make_directory(name);
        if (made == 0) return name;
        os.release_temporary(name);
        if (made != -EEXIST || attempt == 100) raise_errno(-made, 0, file_op::open, path);
    }
}

// The largest marker read: far more than the names of any folder it marks.
constexpr std::size_t largest_marker = 1 << 20;

// The text of the small file `path`, about `about` when it cannot be read.
std::string small_file_text(platform& os, const std::string& path, const std::string& about) {
    const int fd = os.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) raise_errno(-fd, 0, file_op::open, about);
    std::string text(largest_marker, '\0');
    std::size_t done = 0;
    long got = 1;
    while (done < text.size() && got != 0) {
        got =
            os.read_at(fd, text.data() + done, text.size() - done, static_cast<std::int64_t>(done));
        if (got == -EINTR) continue;
        if (got < 0) break;
        done += static_cast<std::size_t>(got);
    }
    os.close(fd);
    if (got < 0) raise_errno(static_cast<int>(-got), 0, file_op::read, about);
    text.resize(done);
    return text;
}

// The names a marker lists: each of its lines that is not a comment.
std::vector<std::string> marker_names(const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at && text[at] != '#') names.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// The entries of the directory `dir` in byte order, without "." and "..".
std::vector<std::string> entries_of(platform& os, const std::string& dir) {
    std::vector<std::string> names;
    const int listed = os.list_directory(dir, names);
    if (listed < 0) raise_errno(-listed, 0, file_op::lookup, dir);
    std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
    std::sort(names.begin(), names.end());
    return names;
}

// The entries of the directory `dir` that are not the files its marker names.
std::vector<std::string> unmarked_entries(platform& os, const std::string& dir,
                                          const std::string& marker) {
    std::vector<std::string> names = entries_of(os, dir);
    const auto is_file = [&](const std::string& name) {
        return os.kind_of(dir + "/" + name) == entry_kind::file;
    };
    std::vector<std::string> listed;
    if (std::find(names.begin(), names.end(), marker) != names.end() && is_file(marker))
        listed = marker_names(small_file_text(os, dir + "/" + marker, dir));
    listed.push_back(marker);
    std::erase_if(names, [&](const std::string& name) {
        return std::find(listed.begin(), listed.end(), name) != listed.end() && is_file(name);
    });
    return names;
}

// Why the existing entry `target`, of kind `kind`, may not be replaced, or empty.
std::string refusal_of(platform& os, const std::string& target, entry_kind kind,
                       const std::string& marker) {
    if (kind != entry_kind::directory) return "is not a folder";
    const std::vector<std::string> in_the_way = unmarked_entries(os, target, marker);
    if (in_the_way.empty()) return "";
    const std::size_t others = in_the_way.size() - 1;
    return "holds " + in_the_way.front() +
           (others == 0 ? ", which tonerom did not write"
                        : " and " + std::to_string(others) + " other file" +
                              (others == 1 ? "" : "s") + " that tonerom did not write");
}

}  // namespace

std::string make_temporary_directory(platform& os, const std::string& final_name) {
    return new_directory_beside(os, final_name);
}

void write_new_file(platform& os, const std::string& path, std::span<const std::uint8_t> data,
                    const std::string& about) {
    const int fd = os.open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) raise_errno(-fd, 0, file_op::open, about);
    std::size_t done = 0;
    int failed = 0;
    file_op op = file_op::write;
    while (done < data.size() && failed == 0) {
        const long put = os.write_at(fd, data.data() + done, data.size() - done,
                                     static_cast<std::int64_t>(done));
        if (put == -EINTR) continue;
        // A write that makes no progress is a disk that cannot take it in full.
        failed = put < 0 ? static_cast<int>(put) : put == 0 ? -ENOSPC : 0;
        if (put > 0) done += static_cast<std::size_t>(put);
    }
    if (failed == 0) {
        failed = os.sync(fd);
        op = file_op::close;
    }
    const int closed = os.close(fd);
    if (failed == 0) failed = closed;
    if (failed < 0) raise_errno(-failed, 0, op, about);
}

std::string directory_marker_text(std::string_view comment, std::span<const std::string> names) {
    std::string text;
    for (std::size_t at = 0; at < comment.size();) {
        const std::size_t end = std::min(comment.find('\n', at), comment.size());
        text += "# " + std::string(comment.substr(at, end - at)) + "\n";
        at = end + 1;
    }
    for (const std::string& name : names) text += name + "\n";
    return text;
}

std::string replace_refusal(platform& os, const std::string& final_name,
                            const std::string& marker) {
    const std::string target = without_trailing_slash(final_name);
    const entry_kind kind = os.kind_of(target);
    if (kind != entry_kind::missing) return refusal_of(os, target, kind, marker);
    // Named now, not when the folder beside it cannot be made.
    const std::string folder = folder_of(target);
    if (const entry_kind above = os.kind_of(folder.empty() ? "." : folder);
        above == entry_kind::missing || above == entry_kind::file)
        raise_errno(above == entry_kind::file ? ENOTDIR : ENOENT, 0, file_op::lookup, final_name);
    return "";
}

void replace_directory(platform& os, const std::string& temporary, const std::string& final_name,
                       const std::string& marker) {
    const std::string target = without_trailing_slash(final_name);
    const entry_kind kind = os.kind_of(target);
    if (kind == entry_kind::missing) {
        if (const int moved = os.rename(temporary, target))
            raise_errno(-moved, 0, file_op::rename, final_name);
        os.release_temporary(temporary);
        return;
    }
    if (const std::string refusal = refusal_of(os, target, kind, marker); !refusal.empty())
        throw unhandled_error{refusal, 0, file_op::rename, 0, final_name};
    // The old directory steps aside onto a new empty one (rename replaces an empty directory),
    // the new one takes its place, and only then is the old one removed: at every moment one
    // complete directory exists. An interrupt waits for both renames, so it never finds the old
    // directory under the name it stepped aside to and the final name empty.
    const std::string aside = new_directory_beside(os, target);
    os.hold_interrupts();
    int moved = os.rename(target, aside);
    int back = 0;
    if (moved == 0) {
        moved = os.rename(temporary, target);
        if (moved == 0)
            os.release_temporary(temporary);
        else
            back = os.rename(aside, target);
    }
    os.release_interrupts();
    if (back != 0) {
        // The old directory is now the only copy of what it holds: it stays where it stepped
        // aside to, no longer a temporary, and the user is told its name.
        os.release_temporary(aside);
        throw unhandled_error{
            std::string(std::strerror(-moved)) + "; the folder it replaced is kept as " + aside, 0,
            file_op::rename, 0, final_name};
    }
    remove_directory_quietly(os, aside);
    if (moved != 0) raise_errno(-moved, 0, file_op::rename, final_name);
}

std::vector<std::string> make_directories(platform& os, const std::string& path) {
    std::vector<std::string> made_now;
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        const int made = part.ends_with('/') ? -EEXIST : os.make_directory(part);
        if (made == -EEXIST && os.kind_of(part) == entry_kind::file)
            raise_errno(ENOTDIR, 0, file_op::open, path);
        if (made < 0 && made != -EEXIST) raise_errno(-made, 0, file_op::open, path);
        if (made == 0) made_now.push_back(part);
        if (end == std::string::npos) return made_now;
    }
}

void remove_empty_directories_quietly(platform& os, const std::vector<std::string>& made) {
    // remove_directory removes only an empty folder: whatever is in one keeps it.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        if (os.remove_directory(*folder) != 0) return;
}

void remove_directory_quietly(platform& os, const std::string& path) {
    std::vector<std::string> names;
    if (os.list_directory(path, names) == 0)
        for (const std::string& name : names)
            if (name != "." && name != "..") os.remove(path + "/" + name);
    os.remove_directory(path);
    os.release_temporary(path);
}

}  // namespace tonerom
