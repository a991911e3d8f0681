// The platform of a real run: the system calls behind `platform`, the interrupt handler that
// removes the guarded temporaries and restores the terminal, and the key wait.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "io/io.h"

namespace tonerom {
namespace {

// What an interrupt must undo: temporary files and folders to remove and a terminal to restore.
// A signal handler can reach nothing else, so this is the one piece of state outside the run;
// it is written with signals blocked, by one thread at a time, and read only by the handler.
// Runs that convert files side by side keep a few temporaries open on each core, as many cores
// as the machine has: the guards are kept in blocks of 64, and a block is added when every slot
// is taken. A block once added is never freed, so the handler can walk them at any time.
constexpr int guard_block_slots = 64;
struct guard_block {
    char paths[guard_block_slots][4096];  // PATH_MAX: a longer name cannot be made
    std::atomic<int> used[guard_block_slots];
    std::atomic<guard_block*> next{nullptr};
};
guard_block first_guards;
// Writers of the guards under way, and whether an interrupt's clean-up has begun: the clean-up
// waits for a writer on another thread to finish (its few stores, under no lock the clean-up's
// thread can hold), and no writer starts after it has begun, so no slot is read while it is
// being written or reused.
std::atomic<int> guard_writers{0};
std::atomic<bool> guards_ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<guard_block*>::is_always_lock_free,
              "the interrupt handler reads these");
struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;
// While steps that must be done together run, an interrupt is kept here until they are done.
// Counted: the files of a batch are placed on several threads at once.
std::atomic<int> interrupts_held = 0;
static_assert(std::atomic<int>::is_always_lock_free, "read by the signal handler");
volatile sig_atomic_t held_interrupt = 0;

// Removes a guarded file, or a guarded folder with the files in it, with calls a signal
// handler may make (the folder is read with the getdents64 system call, not readdir).
void remove_guarded(const char* path) {
    if (unlink(path) == 0 || errno != EISDIR) return;
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char entries[4096];
        long got;
        while ((got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
            for (long at = 0; at < got;) {
                struct entry {
                    std::uint64_t inode;
                    std::int64_t next;
                    unsigned short length;
                    unsigned char type;
                    char name[1];
                };
                const auto* e = reinterpret_cast<const entry*>(entries + at);
                const bool dots = e->name[0] == '.' &&
                                  (e->name[1] == '\0' || (e->name[1] == '.' && e->name[2] == '\0'));
                if (!dots) unlinkat(dir, e->name, 0);
                at += e->length;
            }
        }
        ::close(dir);
    }
    rmdir(path);
}

void remove_every_guarded() {
    guards_ending = true;
    while (guard_writers > 0) {
    }
    for (guard_block* block = &first_guards; block != nullptr; block = block->next)
        for (int i = 0; i < guard_block_slots; ++i)
            if (block->used[i]) remove_guarded(block->paths[i]);
}

[[noreturn]] void end_interrupted(int sig) {
    remove_every_guarded();
    if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    signal(sig, SIG_DFL);
    raise(sig);
    // The signal is blocked while its handler runs: it ends the process on the way out.
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    _exit(128 + sig);
}

void on_interrupt(int sig) {
    if (interrupts_held) {
        held_interrupt = sig;
        return;
    }
    end_interrupted(sig);
}

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class signals_blocked {
  public:
    signals_blocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

}  // namespace

static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]), "interrupts_blocked's mask");

interrupts_blocked::interrupts_blocked() {
    sigset_t these;
    sigemptyset(&these);
    for (int sig : interrupts) sigaddset(&these, sig);
    pthread_sigmask(SIG_BLOCK, &these, reinterpret_cast<sigset_t*>(old_mask_));
}

interrupts_blocked::~interrupts_blocked() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(old_mask_), nullptr);
}

namespace {

// A change to the guards: with signals blocked on this thread, one writer at a time, counted in
// `guard_writers`. Once an interrupt's clean-up has begun, the thread waits here for the process
// to end: what it would write could not be removed.
class guard_writing {
  public:
    explicit guard_writing(std::mutex& writers) : lock_(writers) {
        ++guard_writers;
        if (!guards_ending) return;
        --guard_writers;
        for (;;) pause();
    }
    ~guard_writing() { --guard_writers; }

  private:
    signals_blocked blocked_;
    std::lock_guard<std::mutex> lock_;
};

class posix_platform final : public platform {
  public:
    posix_platform() {
        // A console that went away is a failed write to report, not a silent death.
        signal(SIGPIPE, SIG_IGN);
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        // One interrupt's clean-up is not broken into by another's.
        sigemptyset(&action.sa_mask);
        for (int sig : interrupts) sigaddset(&action.sa_mask, sig);
        for (int sig : interrupts) sigaction(sig, &action, nullptr);
    }

    int open(const std::string& path, int flags, int mode) override {
        const int fd = ::open(path.c_str(), flags, mode);
        return fd >= 0 ? fd : -errno;
    }
    long read_at(int fd, void* data, std::size_t size, std::int64_t offset) override {
        const ssize_t got = ::pread(fd, data, size, offset);
        return got >= 0 ? got : -errno;
    }
    long write_at(int fd, const void* data, std::size_t size, std::int64_t offset) override {
        const ssize_t put = ::pwrite(fd, data, size, offset);
        return put >= 0 ? put : -errno;
    }
    std::int64_t file_size(int fd) override {
        struct stat st;
        if (fstat(fd, &st) < 0) return -errno;
        if (!S_ISREG(st.st_mode)) return -EISDIR;
        return st.st_size;
    }
    int close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
    int sync(int fd) override { return ::fsync(fd) == 0 ? 0 : -errno; }
    int remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : -errno;
    }
    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
    }
    int copy_mode(const std::string& from, const std::string& path) override {
        struct stat st;
        if (::stat(from.c_str(), &st) < 0) return -errno;
        return ::chmod(path.c_str(), st.st_mode & 07777) == 0 ? 0 : -errno;
    }
    bool is_symbolic_link(const std::string& path) override {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    int identify(const std::string& path, file_identity& id) override {
        struct stat st;
        if (::stat(path.c_str(), &st) < 0) return -errno;
        id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return 0;
    }
    int identify_standard_input(file_identity& id) override {
        struct stat st;
        if (fstat(STDIN_FILENO, &st) < 0) return -errno;
        id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return 0;
    }
    source_kind kind_of_open(int fd) override {
        struct stat st;
        if (fstat(fd, &st) < 0) return source_kind::other;
        if (S_ISREG(st.st_mode)) return source_kind::file;
        if (S_ISDIR(st.st_mode)) return source_kind::directory;
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return source_kind::pipe;
        return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? source_kind::device
                                                          : source_kind::other;
    }
    int standard_input() override {
        const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        return fd >= 0 ? fd : -errno;
    }
    long read_next(int fd, void* data, std::size_t size) override {
        while (true) {
            // Waits for bytes or the writer's end. A FIFO opened without waiting reads as ended
            // until its first writer comes, but only once one has come does poll call it ended;
            // and standard input may have been left without waits by whoever opened it.
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, -1) < 0 && errno != EINTR) return -errno;
            const ssize_t got = ::read(fd, data, size);
            if (got >= 0) return got;
            if (errno != EAGAIN && errno != EINTR) return -errno;
        }
    }
    std::string temporary_folder() override {
        const char* tmp = std::getenv("TMPDIR");
        return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    int open_unnamed_file() override {
        const std::string dir = temporary_folder();
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd >= 0 ? fd : -errno;
        // A file system without unnamed files: a named one, its name removed at once.
        std::string name = dir + "/.tonerom-XXXXXX";
        const int named = mkostemp(name.data(), O_CLOEXEC);
        if (named < 0) return -errno;
        ::unlink(name.c_str());
        return named;
    }
    entry_kind kind_of(const std::string& path) override {
        struct stat st;
        if (::stat(path.c_str(), &st) < 0)
            return errno == ENOENT || errno == ENOTDIR ? entry_kind::missing : entry_kind::other;
        if (S_ISREG(st.st_mode)) return entry_kind::file;
        return S_ISDIR(st.st_mode) ? entry_kind::directory : entry_kind::other;
    }
    int list_directory(const std::string& dir, std::vector<std::string>& names) override {
        DIR* d = opendir(dir.c_str());
        if (!d) return -errno;
        while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        return 0;
    }
    int make_directory(const std::string& path) override {
        return ::mkdir(path.c_str(), 0777) == 0 ? 0 : -errno;
    }
    int remove_directory(const std::string& path) override {
        return ::rmdir(path.c_str()) == 0 ? 0 : -errno;
    }
    std::uint32_t random_number() override {
        const std::lock_guard lock(lock_);
        return random_();
    }

    int guard_temporary(const std::string& path) override {
        if (path.size() >= sizeof first_guards.paths[0]) return -ENAMETOOLONG;
        const guard_writing writing(lock_);
        guard_block* block = &first_guards;
        for (;; block = block->next) {
            for (int i = 0; i < guard_block_slots; ++i) {
                if (block->used[i]) continue;
                std::memcpy(block->paths[i], path.c_str(), path.size() + 1);
                block->used[i] = 1;
                return 0;
            }
            if (block->next == nullptr) break;
        }
        auto* added = new (std::nothrow) guard_block;
        if (added == nullptr) return -ENOMEM;
        std::memcpy(added->paths[0], path.c_str(), path.size() + 1);
        added->used[0] = 1;
        block->next = added;  // whole before the handler can see it
        return 0;
    }
    void release_temporary(const std::string& path) override {
        const guard_writing writing(lock_);
        for (guard_block* block = &first_guards; block != nullptr; block = block->next)
            for (int i = 0; i < guard_block_slots; ++i)
                if (block->used[i] && path == block->paths[i]) block->used[i] = 0;
    }

    void hold_interrupts() override { ++interrupts_held; }
    void release_interrupts() override {
        if (--interrupts_held == 0 && held_interrupt) end_interrupted(held_interrupt);
    }

    bool stdout_is_terminal() override { return isatty(STDOUT_FILENO); }
    bool stdin_is_terminal() override { return isatty(STDIN_FILENO); }
    bool terminal_is_dumb() override {
        const char* term = std::getenv("TERM");
        return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
    }
    int write_console(std::string_view text) override { return write_all(STDOUT_FILENO, text); }
    int write_error_console(std::string_view text) override {
        return write_all(STDERR_FILENO, text);
    }
    static int write_all(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t put = ::write(fd, text.data(), text.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? -errno : -EIO;
            text.remove_prefix(static_cast<std::size_t>(put));
        }
        return 0;
    }
    void pause(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }

    void wait_for_key() override {
        struct termios raw;
        if (tcgetattr(STDIN_FILENO, &raw) < 0) return;
        {
            signals_blocked blocked;
            saved_terminal = raw;
            terminal_changed = 1;
        }
        // One key, unechoed; Ctrl-C still interrupts and the handler restores the terminal.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
        char key;
        while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
        }
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }

  private:
    std::mutex lock_;  // the random numbers' and the guarded slots' writers, one at a time
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace

std::unique_ptr<platform> make_posix_platform() {
    return std::make_unique<posix_platform>();
}

}  // namespace tonerom
