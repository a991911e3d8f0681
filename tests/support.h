// Shared test fixtures: scratch directories, WAV files made by sox or synthesised, the real
// binary run as a process, and a platform that records the console and can fail an operation.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/io.h"

namespace tonerom::test {

using bytes = std::vector<std::uint8_t>;

// A fresh directory, removed with everything in it at the end of the test.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries, sorted.
    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};

bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const bytes& data);
// The file's SHA-256 in hex (sha256sum's), empty when it cannot be had.
std::string sha256_of(const std::filesystem::path& file);

// A WAV file with a 58-byte header (an 18-byte format chunk and a fact chunk), so the samples
// start exactly at position 59.
bytes synth_wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                const bytes& samples);
// A test that runs in a fresh directory of its own as the current directory, where the tool
// looks for "tonerom.dat".
class in_scratch_dir : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    scratch_dir dir;

  private:
    std::filesystem::path old_dir_;
};

// What a shell command prints on its standard output.
std::string shell_output(const std::string& command);

// One tmux server of its own with one 80x24 pane: a real terminal for the real binary.
class pane {
  public:
    explicit pane(const std::string& name);
    ~pane();
    bool start(const std::string& command);
    std::string screen();
    std::string cursor_shown();
    std::string cursor_position();  // "line,column", both from 0
    void send(const std::string& keys);
    // Waits until the pane's terminal is in single-key mode (no line mode, no echo), as the
    // key wait sets it once its pause is over; false after 20 s.
    bool wait_for_single_key_mode();
    // Waits until the pane shows `text`; false after 3 minutes.
    bool wait_for(const std::string& text);

  private:
    std::string tmux_;
};

// Waits until `path` exists; false after 3 minutes.
bool wait_for_file(const std::filesystem::path& path);

// Samples that look like sound: a few mixed tones with noise, deterministic for a seed.
bytes audio_like_samples(std::size_t count, std::uint32_t seed = 1);

// Runs sox with `arguments` (a shell word list) in `dir`; fails the test when sox fails.
void run_sox(const std::filesystem::path& dir, const std::string& arguments);

struct process_result {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
    std::string errors;  // standard error, when it was kept apart
};

// Runs the tonerom binary in `dir` with `arguments`, standard input from /dev/null and the
// output captured through a pipe (so it is not a terminal); standard error goes to the same
// pipe, or with `errors_apart` to `errors`.
process_result run_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                        bool errors_apart = false);
std::string tool_path();

// What the newer runs print on standard error for a command line they cannot use: `what`, and
// where to read more.
inline std::string usage_error(const std::string& what) {
    return "tonerom: " + what + "\nTry 'tonerom --help' for more information.\n";
}

// A `test_platform::fault` that fails the nth operation (from 1) with `err`, and records how many
// operations were asked for and which one failed.
struct nth_failure {
    long n;
    int err;
    long count = 0;
    std::string op, path;
    int operator()(std::string_view asked, const std::string& about) {
        if (++count != n) return 0;
        op = asked;
        path = about;
        return err;
    }
};

// The real platform, with the console recorded instead of written, a chosen answer to "is it
// a terminal", and an optional failure of the n-th file operation.
class test_platform : public platform {
  public:
    test_platform();
    bool terminal = false;  // both standard input and output
    std::string console;
    std::string errors;  // what was written to standard error
    std::vector<std::chrono::milliseconds> pauses;
    int keys_waited = 0;
    // Operation number (from 1) to fail, with the error it gives; 0 means none.
    long fail_at = 0;
    int fail_errno = 0;
    long operations = 0;
    // Or: the error number to fail an operation with, given its name ("open", "read", "write",
    // "size", "sync", "close", "remove", "rename", "mode", "kind", "link", "identify", "list",
    // "mkdir", "rmdir") and the path it is about ("-" for standard input, "" for an unnamed file);
    // 0 lets it run.
    std::function<int(std::string_view op, const std::string& path)> fault;

    int open(const std::string& path, int flags, int mode) override;
    long read_at(int fd, void* data, std::size_t size, std::int64_t offset) override;
    long write_at(int fd, const void* data, std::size_t size, std::int64_t offset) override;
    std::int64_t file_size(int fd) override;
    int close(int fd) override;
    int sync(int fd) override;
    int remove(const std::string& path) override;
    int rename(const std::string& from, const std::string& to) override;
    int copy_mode(const std::string& from, const std::string& path) override;
    entry_kind kind_of(const std::string& path) override;
    bool is_symbolic_link(const std::string& path) override;
    source_kind kind_of_open(int fd) override { return real_->kind_of_open(fd); }
    int identify(const std::string& path, file_identity& id) override;
    int identify_standard_input(file_identity& id) override {
        return real_->identify_standard_input(id);
    }
    int standard_input() override;
    long read_next(int fd, void* data, std::size_t size) override;
    int open_unnamed_file() override;
    std::string temporary_folder() override { return real_->temporary_folder(); }
    int list_directory(const std::string& dir, std::vector<std::string>& names) override;
    int make_directory(const std::string& path) override;
    int remove_directory(const std::string& path) override;
    std::uint32_t random_number() override { return real_->random_number(); }
    int guard_temporary(const std::string&) override { return 0; }
    void release_temporary(const std::string&) override {}
    void hold_interrupts() override {}
    void release_interrupts() override {}
    bool stdout_is_terminal() override { return terminal; }
    bool stdin_is_terminal() override { return terminal; }
    bool terminal_is_dumb() override { return false; }
    int write_console(std::string_view text) override;
    int write_error_console(std::string_view text) override;
    void pause(std::chrono::milliseconds length) override { pauses.push_back(length); }
    void wait_for_key() override { ++keys_waited; }

  private:
    // Counts one operation; the error number it is to fail with, or 0.
    int failing(std::string_view op, const std::string& path);
    int failing(std::string_view op, int fd) { return failing(op, paths_[fd]); }
    std::unique_ptr<platform> real_;
    std::map<int, std::string> paths_;
};

}  // namespace tonerom::test
