#include <fcntl.h>

#include <cerrno>
#include <cstdio>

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

// Whether an existing directory may be replaced: empty, or an earlier run's output.
bool replaceable(platform& os, const std::string& dir, const std::string& marker) {
    std::vector<std::string> names;
    const int listed = os.list_directory(dir, names);
    if (listed < 0) raise_errno(-listed, 0, file_op::lookup, dir);
    bool empty = true, marked = false;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        if (os.kind_of(dir + "/" + name) != entry_kind::file) return false;
        empty = false;
        marked = marked || name == marker;
    }
    return empty || marked;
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
    if (kind != entry_kind::directory || !replaceable(os, target, marker))
        throw unhandled_error{"Path/File access error", 0, file_op::rename, 0, final_name};
    // The old directory steps aside onto a new empty one (rename replaces an empty directory),
    // the new one takes its place, and only then is the old one removed: at every moment one
    // complete directory exists. An interrupt waits for both renames, so it never finds the old
    // directory under the name it stepped aside to and the final name empty.
    const std::string aside = new_directory_beside(os, target);
    os.hold_interrupts();
    int moved = os.rename(target, aside);
    if (moved == 0) {
        moved = os.rename(temporary, target);
        if (moved == 0)
            os.release_temporary(temporary);
        else
            os.rename(aside, target);
    }
    os.release_interrupts();
    if (moved != 0) {
        remove_directory_quietly(os, aside);
        raise_errno(-moved, 0, file_op::rename, final_name);
    }
    remove_directory_quietly(os, aside);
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
