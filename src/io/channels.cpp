// The byte file channels: inputs read at any position, recordings through pipes copied into an
// unnamed file, outputs written under a temporary name and renamed into place; and the messages
// a failed operation ends the run with.
#include <fcntl.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/io.h"

namespace tonerom {

std::string message_for_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            return "Path not found";
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
            return "Path/File access error";
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "Disk full";
        case EMFILE:
        case ENFILE:
            return "Too many files";
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:
        case ENOLCK:
            return "Permission denied";
        case ENAMETOOLONG:
        case EILSEQ:
        case EINVAL:
            return "Bad file name";
        case ENOMEM:
            return "Out of memory";
        case ENXIO:
        case ENODEV:
            return "Device unavailable";
        default:
            return "Device I/O error";
    }
}

// Expects the positive errno, so callers negate a platform result first. The number travels beside
// the message because several errors share one text.
void raise_errno(int err, int channel, file_op op, const std::string& about) {
    throw unhandled_error{message_for_errno(err), channel, op, err, about};
}

void write_to_console(platform& os, std::string_view text) {
    if (const int result = os.write_console(text); result < 0)
        raise_errno(-result, 0, file_op::console, "standard output");
}

std::uint8_t byte_value(long value) {
    // The range check comes before the cast, so 256 raises an error instead of wrapping to 0.
    return static_cast<std::uint8_t>(checked_argument(value, 0, 255));
}

long checked_argument(long value, long lowest, long highest) {
    if (value < lowest || value > highest) throw unhandled_error{"Illegal function call"};
    return value;
}

// Channels still open here are dropped, not completed. discard ignores the platform's results, so
// a failed call raises nothing out of the destructor.
file_channels::~file_channels() {
    discard_all();
}

std::size_t file_channels::index_of(int channel) {
    // Channels 1, 2 and 4 use slots 0, 1 and 2; other numbers break the precondition.
    assert(channel == 1 || channel == 2 || channel == 4);
    return channel == 4 ? 2 : static_cast<std::size_t>(channel - 1);
}

file_channels::slot& file_channels::open_slot(int channel) {
    slot& s = slots_[index_of(channel)];
    assert(s.fd >= 0 && "channel used before it was opened");
    return s;
}

// A directory or device counts as existing too. A missing folder within the name does not give
// false: resolve_name raises "Path not found" first.
bool file_channels::exists(const std::string& name) {
    return os_.kind_of(resolve_name(os_, name)) != entry_kind::missing;
}

bool file_channels::is_open(int channel) const {
    return slots_[index_of(channel)].fd >= 0;
}

void file_channels::open_input(int channel, const std::string& name) {
    slot& s = slots_[index_of(channel)];
    assert(s.fd < 0);
    const std::string found = resolve_name(os_, name);
    // A FIFO or device would block or never end; only a regular file is an input.
    const int fd = os_.open(found, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    // Singled out because message_for_errno would call ENOENT "Path not found".
    if (fd == -ENOENT)
        throw unhandled_error{"File not found", channel, file_op::open, ENOENT, name};
    if (fd < 0) raise_errno(-fd, channel, file_op::open, name);
    // The slot takes the descriptor before the size check, so if that raises, a later discard
    // still closes it.
    s = slot{fd, 1, {}, found, name};
    // The size itself is not needed: a directory can be opened for reading, and this call is what
    // turns it away.
    const std::int64_t size = os_.file_size(fd);
    if (size < 0) raise_errno(static_cast<int>(-size), channel, file_op::open, name);
}

namespace {

// The most a pipe is copied: more than any recording an image can hold, at any rate and channel
// count, and little enough that an endless writer cannot fill the disk.
constexpr std::int64_t largest_copy = std::int64_t{4} << 30;

}  // namespace

bool file_channels::open_recording(int channel, const std::string& name) {
    slot& s = slots_[index_of(channel)];
    assert(s.fd < 0);
    const bool standard = name == "-";
    // What the errors call it.
    const std::string about = standard ? "standard input" : name;
    const std::string found = standard ? name : resolve_input_name(os_, name);
    // Without waiting: a FIFO would block its open until a writer comes, before its kind is known.
    int fd =
        standard ? os_.standard_input() : os_.open(found, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd == -ENOENT)
        throw unhandled_error{"File not found", channel, file_op::open, ENOENT, about};
    if (fd < 0) raise_errno(-fd, channel, file_op::open, about);
    s = slot{fd, 1, {}, found, about};
    switch (os_.kind_of_open(fd)) {
        case source_kind::file:
            return true;
        case source_kind::directory:
            raise_errno(EISDIR, channel, file_op::open, about);
        case source_kind::device:
        case source_kind::other:
            discard(channel);
            return false;
        case source_kind::pipe:
            break;
    }
    const int pipe = fd;
    // The copy's failures are the temporary folder's, which the user may set otherwise.
    const std::string copy_about =
        os_.temporary_folder() + ", the temporary folder " + about + " is copied into";
    const int copy = os_.open_unnamed_file();
    if (copy < 0) raise_errno(-copy, channel, file_op::open, copy_about);
    // The slot holds the copy from here on; the pipe is closed whichever way this ends.
    s.fd = copy;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::int64_t copied = 0;
    int failed = 0;
    file_op op = file_op::read;
    while (failed == 0) {
        const long got = os_.read_next(pipe, buffer.data(), buffer.size());
        if (got == -EINTR) continue;
        if (got <= 0) {
            failed = static_cast<int>(-got);
            break;
        }
        if (copied + got > largest_copy) {
            failed = EFBIG;
            break;
        }
        for (long done = 0; done < got && failed == 0;) {
            const long put = os_.write_at(copy, buffer.data() + done,
                                          static_cast<std::size_t>(got - done), copied + done);
            if (put == -EINTR) continue;
            // A write that makes no progress is a disk that cannot take it in full.
            failed = put < 0 ? static_cast<int>(-put) : put == 0 ? ENOSPC : 0;
            op = file_op::write;
            done += std::max(put, 0L);
        }
        if (failed == 0) op = file_op::read;
        copied += got;
    }
    os_.close(pipe);
    if (failed != 0) raise_errno(failed, channel, op, op == file_op::write ? copy_about : about);
    return true;
}

void file_channels::open_output(int channel, const std::string& name, durability kept) {
    slot& s = slots_[index_of(channel)];
    assert(s.fd < 0);
    const std::string final_name = resolve_name(os_, name);
    if (os_.kind_of(final_name) == entry_kind::directory)
        throw unhandled_error{"Path/File access error", channel, file_op::open, 0, name};
    const auto slash = final_name.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final_name.substr(0, slash + 1);
    for (int attempt = 0;; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", os_.random_number());
        const std::string temporary = dir + ".tonerom-" + suffix + ".tmp";
        // Guarded before it exists, so an interrupt between the two cannot leave it behind.
        if (const int guarded = os_.guard_temporary(temporary); guarded < 0)
            raise_errno(-guarded, channel, file_op::open, name);
        const int fd = os_.open(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            s = slot{fd, 1, temporary, final_name, name, kept == durability::synced};
            return;
        }
        os_.release_temporary(temporary);
        if (fd != -EEXIST || attempt == 100) raise_errno(-fd, channel, file_op::open, name);
    }
}

void file_channels::read(int channel, std::int64_t position, std::span<std::uint8_t> data) {
    slot& s = open_slot(channel);
    if (position <= 0)
        throw unhandled_error{"Bad record number", channel, file_op::read, 0, s.name};
    std::size_t done = 0;
    while (done < data.size()) {
        const long got = os_.read_at(s.fd, data.data() + done, data.size() - done,
                                     position - 1 + static_cast<std::int64_t>(done));
        if (got == -EINTR) continue;
        if (got < 0) raise_errno(static_cast<int>(-got), channel, file_op::read, s.name);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Reading 4 bytes at position 9 of a 10-byte file starts at offset 8, gets 2 bytes, then 0 at
    // the end; the last 2 are cleared here.
    std::memset(data.data() + done, 0, data.size() - done);
    // Advances by the size asked for, even past the end of the file, and a write without a
    // position continues from there.
    s.position = position + static_cast<std::int64_t>(data.size());
}

void file_channels::write(int channel, std::int64_t position, std::span<const std::uint8_t> data) {
    slot& s = open_slot(channel);
    if (position <= 0)
        throw unhandled_error{"Bad record number", channel, file_op::write, 0, s.name};
    std::size_t done = 0;
    while (done < data.size()) {
        const long put = os_.write_at(s.fd, data.data() + done, data.size() - done,
                                      position - 1 + static_cast<std::int64_t>(done));
        if (put == -EINTR) continue;
        if (put < 0) raise_errno(static_cast<int>(-put), channel, file_op::write, s.name);
        // A write that makes no progress is a disk that cannot take it in full.
        if (put == 0) raise_errno(ENOSPC, channel, file_op::write, s.name);
        done += static_cast<std::size_t>(put);
    }
    // Reached only when all bytes are written, so a failed write leaves the channel's position
    // unchanged.
    s.position = position + static_cast<std::int64_t>(data.size());
}

void file_channels::write(int channel, std::span<const std::uint8_t> data) {
    write(channel, open_slot(channel).position, data);
}

std::int64_t file_channels::length(int channel) {
    const slot& s = open_slot(channel);
    const std::int64_t size = os_.file_size(s.fd);
    if (size < 0) raise_errno(static_cast<int>(-size), channel, file_op::length, s.name);
    return size;
}

void file_channels::close(int channel) {
    slot& s = slots_[index_of(channel)];
    if (s.fd < 0) return;
    const slot closing = s;
    s = slot{};
    if (closing.temporary.empty()) {
        os_.close(closing.fd);
        return;
    }
    // On the disk before it takes the final name, so that even a power cut leaves the old file
    // or the whole new one, and a disk that cannot keep the data says so now.
    int failed = closing.synced ? os_.sync(closing.fd) : 0;
    const int closed = os_.close(closing.fd);
    if (failed == 0) failed = closed;
    file_op op = file_op::close;
    if (failed == 0 && together_) {
        complete_.push_back(closing);
        return;
    }
    if (failed == 0) {
        failed = os_.rename(closing.temporary, closing.final_name);
        op = file_op::rename;
    }
    if (failed < 0) os_.remove(closing.temporary);
    os_.release_temporary(closing.temporary);
    if (failed < 0) raise_errno(-failed, channel, op, closing.name);
}

void file_channels::place_outputs() {
    os_.hold_interrupts();
    std::size_t placed = 0;
    int failed = 0;
    for (; placed < complete_.size() && failed == 0; ++placed) {
        const slot& each = complete_[placed];
        // A file replaced keeps who may read and write it; failing that, the new one is as made.
        os_.copy_mode(each.final_name, each.temporary);
        failed = os_.rename(each.temporary, each.final_name);
        if (failed < 0) os_.remove(each.temporary);
        os_.release_temporary(each.temporary);
    }
    os_.release_interrupts();
    const std::string name = failed < 0 ? complete_[placed - 1].name : "";
    complete_.erase(complete_.begin(), complete_.begin() + static_cast<std::ptrdiff_t>(placed));
    if (failed == 0) return;
    discard_all();
    raise_errno(-failed, 0, file_op::rename, name);
}

void file_channels::discard(int channel) {
    slot& s = slots_[index_of(channel)];
    if (s.fd < 0) return;
    os_.close(s.fd);
    if (!s.temporary.empty()) {
        // Removed before the guard is released, so an interrupt between the two still finds the
        // name guarded.
        os_.remove(s.temporary);
        os_.release_temporary(s.temporary);
    }
    s = slot{};
}

void file_channels::discard_all() {
    for (int channel : {1, 2, 4}) discard(channel);
    for (const slot& each : complete_) {
        os_.remove(each.temporary);
        os_.release_temporary(each.temporary);
    }
    complete_.clear();
}

}  // namespace tonerom

namespace tonerom {

// Converts to unsigned before negating, because the lowest long long has no positive counterpart.
// 5 gives " 5" and -5 gives "-5".
std::string number_text(long long value) {
    return (value < 0 ? "-" : " ") + std::to_string(value < 0
                                                        ? -static_cast<unsigned long long>(value)
                                                        : static_cast<unsigned long long>(value));
}

}  // namespace tonerom
