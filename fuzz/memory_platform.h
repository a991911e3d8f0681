// A platform whose files live in memory, so a fuzz input can run a whole conversion thousands of
// times a second without touching the disk. It keeps the rules the channels rely on: O_EXCL
// refuses an existing name, a removed or renamed file stays readable through an open descriptor,
// and every guarded temporary name must be released by the end of a run.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/io.h"

namespace tonerom::fuzz {

using bytes = std::vector<std::uint8_t>;

class memory_platform final : public platform {
  public:
    std::map<std::string, std::shared_ptr<bytes>> files;
    std::set<std::string> guarded;
    std::string console;
    std::string errors;  // standard error
    long open_descriptors() const { return static_cast<long>(open_.size()); }

    void put(const std::string& name, bytes data) {
        files[name] = std::make_shared<bytes>(std::move(data));
    }
    const bytes* get(const std::string& name) const {
        const auto it = files.find(name);
        return it == files.end() ? nullptr : it->second.get();
    }

    int open(const std::string& path, int flags, int) override {
        auto it = files.find(path);
        if (it == files.end()) {
            if (!(flags & O_CREAT)) return -ENOENT;
            it = files.emplace(path, std::make_shared<bytes>()).first;
        } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
            return -EEXIST;
        }
        const int fd = next_fd_++;
        open_[fd] = it->second;
        return fd;
    }
    long read_at(int fd, void* data, std::size_t size, std::int64_t offset) override {
        const auto it = open_.find(fd);
        if (it == open_.end() || offset < 0) return -EBADF;
        const bytes& file = *it->second;
        if (offset >= static_cast<std::int64_t>(file.size())) return 0;
        const std::size_t n = std::min(size, file.size() - static_cast<std::size_t>(offset));
        std::memcpy(data, file.data() + offset, n);
        return static_cast<long>(n);
    }
    long write_at(int fd, const void* data, std::size_t size, std::int64_t offset) override {
        const auto it = open_.find(fd);
        if (it == open_.end() || offset < 0) return -EBADF;
        bytes& file = *it->second;
        const std::size_t end = static_cast<std::size_t>(offset) + size;
        if (file.size() < end) file.resize(end);
        std::memcpy(file.data() + offset, data, size);
        return static_cast<long>(size);
    }
    std::int64_t file_size(int fd) override {
        const auto it = open_.find(fd);
        return it == open_.end() ? -EBADF : static_cast<std::int64_t>(it->second->size());
    }
    int close(int fd) override { return open_.erase(fd) ? 0 : -EBADF; }
    // A file is known by its data, which a rename keeps, as a disk keeps an inode.
    int identify(const std::string& path, file_identity& id) override {
        const auto it = files.find(path);
        if (it == files.end()) return -ENOENT;
        id = {1, reinterpret_cast<std::uintptr_t>(it->second.get())};
        return 0;
    }
    // A fuzzed run reads named files only.
    int identify_standard_input(file_identity&) override { return -EBADF; }
    int sync(int fd) override { return open_.count(fd) ? 0 : -EBADF; }
    int remove(const std::string& path) override { return files.erase(path) ? 0 : -ENOENT; }
    int rename(const std::string& from, const std::string& to) override {
        const auto it = files.find(from);
        if (it == files.end()) return -ENOENT;
        auto data = it->second;
        files.erase(it);
        files[to] = std::move(data);
        return 0;
    }
    // Files in memory have no permissions to keep.
    int copy_mode(const std::string& from, const std::string& path) override {
        return files.count(from) && files.count(path) ? 0 : -ENOENT;
    }
    entry_kind kind_of(const std::string& path) override {
        if (path == "." || path.empty()) return entry_kind::directory;
        return files.count(path) ? entry_kind::file : entry_kind::missing;
    }
    bool is_symbolic_link(const std::string&) override { return false; }
    source_kind kind_of_open(int fd) override {
        return open_.count(fd) ? source_kind::file : source_kind::other;
    }
    // A fuzzed run reads named files only.
    int standard_input() override { return -EBADF; }
    long read_next(int, void*, std::size_t) override { return -ESPIPE; }
    std::string temporary_folder() override { return "/tmp"; }
    int open_unnamed_file() override {
        const int fd = next_fd_++;
        open_[fd] = std::make_shared<bytes>();
        return fd;
    }
    int list_directory(const std::string& dir, std::vector<std::string>& names) override {
        if (dir != ".") return -ENOENT;
        for (const auto& entry : files) names.push_back(entry.first);
        return 0;
    }
    // Only the current directory exists: the fuzzed runs make no others.
    int make_directory(const std::string&) override { return -EROFS; }
    int remove_directory(const std::string&) override { return -ENOENT; }
    std::uint32_t random_number() override { return ++random_; }
    int guard_temporary(const std::string& path) override {
        guarded.insert(path);
        return 0;
    }
    void release_temporary(const std::string& path) override { guarded.erase(path); }
    void hold_interrupts() override {}
    void release_interrupts() override {}

    // A run at a terminal draws with cursor moves and pauses; one with redirected output writes
    // plain lines.
    bool terminal = false;
    bool stdout_is_terminal() override { return terminal; }
    bool stdin_is_terminal() override { return terminal; }
    bool terminal_is_dumb() override { return !terminal; }
    int write_console(std::string_view text) override {
        console += text;
        return 0;
    }
    int write_error_console(std::string_view text) override {
        errors += text;
        return 0;
    }
    void pause(std::chrono::milliseconds) override {}
    void wait_for_key() override {}

  private:
    std::map<int, std::shared_ptr<bytes>> open_;
    int next_fd_ = 3;
    std::uint32_t random_ = 0;
};

// For the harness's own loops (the references, the fills): their branches say nothing about the
// program, and tracing every comparison in them would take most of the fuzzing time.
#define TONEROM_UNTRACED __attribute__((no_sanitize("coverage")))

// Stops the fuzzer with a message when a property does not hold; libFuzzer reports the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

}  // namespace tonerom::fuzz
