// Byte file channels, name lookup and the platform beneath them. This layer is the only one that
// notices a failed operation: it raises `unhandled_error` with the message the user will read,
// so callers stay straight-line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonerom {

// The operation that failed, shown in the location of the unhandled-error report.
enum class file_op : std::uint8_t {
    none = 0,
    open = 1,
    read = 2,
    write = 3,
    length = 4,
    close = 5,
    remove = 6,
    rename = 7,
    lookup = 8,
    console = 9
};

// The run's one error type: a file or console operation failed and the run ends with the
// unhandled-error report. `channel` is 1, 2 or 4, or 0 when no channel was involved.
struct unhandled_error {
    std::string message;
    int channel = 0;
    file_op op = file_op::none;
    int error_number = 0;  // the system's errno behind it, or 0 when the run itself refused
    // What the operation was about, as the run named it: the file a channel was opened on, a
    // name looked up, a folder, "standard output"; empty when nothing in particular.
    std::string about = {};
};

// The user-facing message for a system error number (ENOSPC gives "Disk full", and so on).
std::string message_for_errno(int err);

// Raises the unhandled error for a system error number, about `about`.
[[noreturn]] void raise_errno(int err, int channel, file_op op, const std::string& about);

// The byte that `value` (0 to 255) is; any other value ends the run with "Illegal function call".
std::uint8_t byte_value(long value);

// `value` when it lies in `lowest` to `highest`; any other ends the run with "Illegal function
// call", as for a byte: an argument out of its range.
long checked_argument(long value, long lowest, long highest);

// What a name is on disk: missing, a regular file, a directory, or something else.
enum class entry_kind { missing, file, directory, other };

// What tells a file from every other on the system while it exists: its device and inode.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

// What an open descriptor reads: a regular file, a directory, a pipe (or FIFO, or socket),
// a character or block device, or something else.
enum class source_kind { file, directory, pipe, device, other };

// The machine beneath the run: plain system calls that return a result or -errno and never
// throw. Tests replace it with one that fails a chosen operation.
class platform {
  public:
    virtual ~platform() = default;
    // Files. `open` returns a descriptor or -errno; sizes and transfers are in bytes, offsets
    // 0-based; a transfer may be short and is repeated by the caller.
    virtual int open(const std::string& path, int flags, int mode) = 0;
    virtual long read_at(int fd, void* data, std::size_t size, std::int64_t offset) = 0;
    virtual long write_at(int fd, const void* data, std::size_t size, std::int64_t offset) = 0;
    virtual std::int64_t file_size(int fd) = 0;  // -errno, or -EISDIR etc. for a non-file
    virtual int close(int fd) = 0;
    // Puts the file's data on the disk; 0 or -errno.
    virtual int sync(int fd) = 0;
    virtual int remove(const std::string& path) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // Gives `path` the permissions of the file `from` (a link followed); 0 or -errno.
    virtual int copy_mode(const std::string& from, const std::string& path) = 0;
    virtual entry_kind kind_of(const std::string& path) = 0;
    // Whether `path` itself (not what it points to) is a symbolic link.
    virtual bool is_symbolic_link(const std::string& path) = 0;
    virtual source_kind kind_of_open(int fd) = 0;
    // The identity of what `path` names (a link followed), or of standard input; 0 or -errno.
    virtual int identify(const std::string& path, file_identity& id) = 0;
    virtual int identify_standard_input(file_identity& id) = 0;
    // A descriptor of standard input of its own, or -errno.
    virtual int standard_input() = 0;
    // Reads what comes next from a descriptor that cannot seek (a pipe, or a FIFO opened
    // without waiting): the bytes read, 0 at its end, or -errno; waits for a writer to come and
    // to write.
    virtual long read_next(int fd, void* data, std::size_t size) = 0;
    // A new file for reading and writing that has no name, so that nothing is left of it
    // however the run ends, in `temporary_folder()`; a descriptor or -errno.
    virtual int open_unnamed_file() = 0;
    // Where unnamed files are made: $TMPDIR, or /tmp.
    virtual std::string temporary_folder() = 0;
    virtual int list_directory(const std::string& dir, std::vector<std::string>& names) = 0;
    // A new directory, or the removal of an empty one; 0 or -errno.
    virtual int make_directory(const std::string& path) = 0;
    virtual int remove_directory(const std::string& path) = 0;
    virtual std::uint32_t random_number() = 0;
    // A file or directory (with the files in it) that must not outlive an interrupted run: a
    // temporary image, delta stream or export folder; 0, or -errno when it cannot be guarded.
    virtual int guard_temporary(const std::string& path) = 0;
    virtual void release_temporary(const std::string& path) = 0;
    // While held, an interrupt waits: the steps between must all be done, or none of them.
    virtual void hold_interrupts() = 0;
    virtual void release_interrupts() = 0;

    // Console.
    virtual bool stdout_is_terminal() = 0;
    virtual bool stdin_is_terminal() = 0;
    virtual bool terminal_is_dumb() = 0;
    virtual int write_console(std::string_view text) = 0;  // 0 or -errno
    // Standard error; a platform without one writes there what it writes to the console.
    virtual int write_error_console(std::string_view text) { return write_console(text); }
    virtual void pause(std::chrono::milliseconds length) = 0;
    // Drops waiting key presses, waits for one key without echo, drops what follows it.
    virtual void wait_for_key() = 0;
};

// The platform of a real run on this system.
std::unique_ptr<platform> make_posix_platform();

// While alive, the calling thread takes no interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT), nor
// does a thread it starts meanwhile, for its whole life: helper threads leave the interrupt to the
// thread that runs the run. A held interrupt comes when it ends.
class interrupts_blocked {
  public:
    interrupts_blocked();
    ~interrupts_blocked();
    interrupts_blocked(const interrupts_blocked&) = delete;
    interrupts_blocked& operator=(const interrupts_blocked&) = delete;

  private:
    alignas(8) unsigned char old_mask_[128];  // the thread's signal mask before, a sigset_t
};

// Writes `text` to the console (standard output); a failed write is the unhandled error of
// channel 0's console operation.
void write_to_console(platform& os, std::string_view text);

// The name under which `typed` is found: each directory part and the last part are taken as
// typed when an entry of exactly that name exists, else as the entry that matches ignoring ASCII
// case. A last part with no match stays as typed (for a new file); a missing directory ends the
// run with "Path not found", a "*" or "?" with "Bad file name".
std::string resolve_name(platform& os, const std::string& typed);

// Where a name, found as by `resolve_name`, puts a file: the file's identity when it exists;
// else its folder's and its last part, so that two spellings of a file not made yet meet too.
struct file_place {
    file_identity id;
    std::string name;  // empty for a file that exists
    bool operator==(const file_place&) const = default;
};
file_place place_of(platform& os, const std::string& typed);
// The place of standard input, which no named output may replace either.
file_place place_of_standard_input(platform& os);

// The same for an input the run reads ("-": standard input's place): a name with "*" or "?" that
// no entry has, a shell pattern that matched nothing, ends the run as a missing file ("File not
// found", ENOENT), not as a bad name.
file_place place_of_input(platform& os, const std::string& typed);
std::string resolve_input_name(platform& os, const std::string& typed);

// Deletes the file `name` (found as by `resolve_name`), ignoring every failure.
void delete_quietly(platform& os, const std::string& name);

// A new, empty directory in the folder of `final_name`, under a temporary name, for files that
// `replace_directory` later puts under `final_name` all at once; a failure ends the run. It is
// guarded (`platform::guard_temporary`) until it is put in place or removed.
std::string make_temporary_directory(platform& os, const std::string& final_name);

// Creates the file `path` (it must not exist) holding `data` and puts it on the disk; a failure
// ends the run, about `about` (the name the file will be known by).
void write_new_file(platform& os, const std::string& path, std::span<const std::uint8_t> data,
                    const std::string& about);

// The text of the file that marks a directory as one `replace_directory` may replace: a comment
// line for whoever opens it (each line of `comment` after "# "), then the name of every file the
// directory may hold, one a line.
std::string directory_marker_text(std::string_view comment, std::span<const std::string> names);

// Why the entry `final_name` may not be replaced by a directory, or empty when it may: it is
// missing, an empty directory, or a directory holding only its file `marker` and files that
// marker names. Otherwise, for the error line after the name: "is not a folder", or "holds NAME,
// which tonerom did not write" (with how many more there are). A missing folder above it ends the
// run with "Path not found".
std::string replace_refusal(platform& os, const std::string& final_name, const std::string& marker);

// Puts the complete directory `temporary` under the name `final_name`, replacing an existing
// directory only when `replace_refusal` allows it; anything else ends the run with that refusal,
// and is left as it was. When the earlier directory, once aside, cannot be put back either, it is
// kept where it stepped aside to, and the error says where.
void replace_directory(platform& os, const std::string& temporary, const std::string& final_name,
                       const std::string& marker);

// Makes the directory `path` and every missing one above it, as `mkdir -p` does; those already
// there are used as they are. A part that is a file, or one that cannot be made, ends
// the run, about `path`. Returns the directories it made, the outermost first.
std::vector<std::string> make_directories(platform& os, const std::string& path);

// Removes the directories `made` (as make_directories returned them) that are still empty, the
// innermost first, ignoring every failure: a run that put nothing in the folders it made leaves
// none behind, and one that finds a file there leaves it and the folders above it.
void remove_empty_directories_quietly(platform& os, const std::vector<std::string>& made);

// Removes the directory `path` and the files in it, ignoring every failure, and its guard.
void remove_directory_quietly(platform& os, const std::string& path);

// The run's byte file channels, numbered 1, 2 and 4. Positions are 1-based byte positions.
// An input channel reads an existing file; an output channel writes a temporary file beside the
// final name and puts it there only when `close` is called, so no half-written file ever stands
// under a final name.
class file_channels {
  public:
    // When a closed output takes its final name: at once, or with every other output of the
    // run, once all are complete (`place_outputs`), so that a run that fails on its last output
    // leaves every earlier one as it was.
    enum class placing { at_close, together };
    explicit file_channels(platform& os, placing when = placing::at_close)
        : os_(os), together_(when == placing::together) {}
    ~file_channels();
    file_channels(const file_channels&) = delete;
    file_channels& operator=(const file_channels&) = delete;

    // Opens an existing file for reading; a missing one ends the run with "File not found".
    void open_input(int channel, const std::string& name);
    // The same for a recording, which may also come through a pipe: "-" is standard input,
    // and a pipe or FIFO is first copied whole into a file without a name, so it can be read
    // at any position. A directory ends the run with EISDIR; a device is not opened and the
    // answer is false. Its name is found as by `resolve_input_name`.
    bool open_recording(int channel, const std::string& name);
    // Opens a new, empty output file that will replace `name` when closed. A `synced` one is
    // put on the disk before it takes its name, so that not even a power cut can leave it partial.
    enum class durability { cached, synced };
    void open_output(int channel, const std::string& name, durability kept = durability::cached);
    // Reads `data.size()` bytes from `position` on; bytes past the end of the file read as 0.
    // A position of 0 or less ends the run with "Bad record number".
    void read(int channel, std::int64_t position, std::span<std::uint8_t> data);
    // Writes at `position`, extending the file as needed; moves the channel's position after it.
    void write(int channel, std::int64_t position, std::span<const std::uint8_t> data);
    // Writes at the channel's current position (1 after the open).
    void write(int channel, std::span<const std::uint8_t> data);
    // The file's length in bytes.
    std::int64_t length(int channel);
    // Closes the channel; an output file is put under its final name, or, placing together,
    // kept complete under its temporary name for `place_outputs`. Not open: nothing.
    void close(int channel);
    // Puts every output closed complete under its final name, in the order they were closed,
    // with the permissions of the file each replaces, and with interrupts held so that a signal
    // finds all of them placed or none. A rename that
    // fails drops those not yet placed and ends the run.
    void place_outputs();
    // Closes the channel; an output file is dropped and its final name left as it was.
    void discard(int channel);
    // Drops every open channel and every output not yet placed, as the unhandled-error report
    // does.
    void discard_all();
    bool is_open(int channel) const;
    // Whether a file of this name (found as by `resolve_name`) exists.
    bool exists(const std::string& name);

  private:
    struct slot {
        int fd = -1;
        std::int64_t position = 1;
        std::string temporary;  // empty for an input channel
        std::string final_name;
        std::string name;  // as the caller gave it, for the errors
        bool synced = false;
    };
    slot& open_slot(int channel);
    static std::size_t index_of(int channel);

    platform& os_;
    bool together_;
    slot slots_[3];
    std::vector<slot> complete_;  // closed, not yet placed
};

}  // namespace tonerom

namespace tonerom {

// A number as the run's messages write it: a sign position (a blank, or "-") and its digits.
std::string number_text(long long value);

}  // namespace tonerom
