/*
 * Gives the tests their inputs, starts the program under test, and collects what it leaves behind.
 * Directories, synthetic WAV data and sox supply the inputs; run_tool then captures a run through
 * a pipe, while pane puts one in a tmux terminal whose screen is polled until the expected state
 * appears. The test_platform half works inside the test process instead: file operations pass
 * through one counter that may turn a call into an error before the real platform sees it.
 * Descriptors are mapped back to the paths they were opened with, so a fault can be chosen by path
 * even for reads and writes.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

// POSIX leaves this declaration to the program; run_tool passes it on so that the child inherits
// the test's environment.
extern char** environ;

namespace tonerom::test {

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tonerom-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // the finished name is read back from it.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Tests may leave read-only directories; give the owner write access back first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    // The iterator visits only what lies below the root, so the root needs its own change:
    // removing an entry takes write access to the directory that holds it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scratch_dir::entries() const {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void in_scratch_dir::SetUp() {
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
}

void in_scratch_dir::TearDown() {
    // The current directory is process-wide, and dir is destroyed only after TearDown, so the
    // process has left the directory by the time it is removed.
    std::filesystem::current_path(old_dir_);
}

// Standard output only, zero bytes included. The command's exit status is dropped, and a pipe that
// cannot be opened gives an empty string, just like a silent command.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The process id in the socket name keeps test processes running side by side on separate servers.
// The trailing space lets the other methods append a tmux subcommand directly.
pane::pane(const std::string& name)
    : tmux_("tmux -L tonerom-" + name + "-" + std::to_string(getpid()) + " ") {}

pane::~pane() {
    // Ending the server also ends what still runs in the pane, such as a trailing sleep that kept
    // the screen alive.
    std::system((tmux_ + "kill-server 2>/dev/null").c_str());
}

// True means that tmux created the session, not that the command in it succeeded. The session name
// t is the target of the other methods.
bool pane::start(const std::string& command) {
    return std::system((tmux_ + "new-session -d -x 80 -y 24 -s t \"" + command + "\"").c_str()) ==
           0;
}

std::string pane::screen() {
    return shell_output(tmux_ + "capture-pane -p -t t");
}

std::string pane::cursor_shown() {
    return shell_output(tmux_ + "display -p -t t '#{cursor_flag}'");
}

std::string pane::cursor_position() {
    return shell_output(tmux_ + "display -p -t t '#{cursor_y},#{cursor_x}'");
}

// The keys are not quoted, so the shell splits them into words and tmux takes each as a key name
// or as text.
void pane::send(const std::string& keys) {
    std::system((tmux_ + "send-keys -t t " + keys).c_str());
}

bool pane::wait_for_single_key_mode() {
    const std::string tty = shell_output(tmux_ + "display -p -t t '#{pane_tty}'");
    // tmux ends the name with a newline, which would otherwise cut the shell command in two once
    // something is appended; stty reads that terminal rather than its own.
    const std::string query = "stty -a -F " + tty.substr(0, tty.find('\n'));
    for (int i = 0; i < 400; ++i) {
        const std::string settings = shell_output(query);
        // stty puts a minus before a setting that is off. The surrounding spaces keep longer names
        // that begin alike from matching.
        if (settings.find(" -icanon ") != std::string::npos &&
            settings.find(" -echo ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool pane::wait_for(const std::string& text) {
    // 3600 tries 50 ms apart make 180 s of sleep; the captures add to that. Text already on the
    // screen returns without sleeping.
    for (int i = 0; i < 3600; ++i) {
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool wait_for_file(const std::filesystem::path& path) {
    // Long enough for a sanitizer build on a loaded machine; a run that finishes costs no wait.
    for (int i = 0; i < 3600 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A shell redirection creates the file before the command writes to it, so this gives the
    // writer a moment to fill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(path);
}

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return bytes(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_of(const std::filesystem::path& file) {
    std::string out(64, '\0');
    FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    // The digest is the first 64 characters of the output and the name after it is left unread. A
    // missing file prints nothing there, so the short read clears the result.
    if (!pipe || fread(out.data(), 1, out.size(), pipe) != out.size()) out.clear();
    if (pipe) pclose(pipe);
    return out;
}

void write_file(const std::filesystem::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

namespace {
// Lowest byte first, whatever the host's byte order: 22050 (0x5622) at width 4 becomes 22 56 00
// 00.
void put_le(bytes& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_tag(bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}
}  // namespace

bytes synth_wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                const bytes& samples) {
    bytes out;
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field: 58 header bytes less 8 is 50.
    put_le(out, static_cast<std::uint32_t>(50 + samples.size()), 4);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_le(out, 18, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    put_le(out, rate * channels * bits / 8, 4);
    put_le(out, channels * bits / 8, 2);
    put_le(out, bits, 2);
    put_le(out, 0, 2);  // no extra format bytes
    put_tag(out, "fact");
    put_le(out, 4, 4);
    put_le(out, static_cast<std::uint32_t>(samples.size()), 4);
    put_tag(out, "data");
    put_le(out, static_cast<std::uint32_t>(samples.size()), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

bytes audio_like_samples(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        // The seed shifts the middle tone as well as the noise. The sum stays within 128 ± 103,
        // that is 25 to 231, so the clamp is only a guard. With seed 1 the first sample falls
        // between 150 and 156.
        const double v = 128 + 60 * std::sin(t * 0.031) + 30 * std::sin(t * 0.27 + seed) +
                         10 * std::sin(t * 1.3) + noise(random);
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

// ASSERT_EQ needs a void function and returns only from this one, so the calling test carries on
// after a failure unless it checks for it.
void run_sox(const std::filesystem::path& dir, const std::string& arguments) {
    const std::string command = "cd '" + dir.string() + "' && sox " + arguments + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << "sox failed (is the sox package installed?): " << command;
}

std::string tool_path() {
    return TONEROM_BINARY;
}

process_result run_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                        bool errors_apart) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    // Kept apart in a file of its own, outside `dir`, so that the folder holds what the run made.
    scratch_dir error_dir;
    const std::string error_file = (error_dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order added.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (errors_apart)
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // A relative program path would be resolved after this change of directory, so against dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> words = {tool_path()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into words, which must not change until the spawn is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the read loop below would never see the end of the
    // output.
    close(pipe_fds[1]);
    process_result result;
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + tool_path());
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after draining the pipe: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // A run killed by signal 11 gives 139, as a shell would report it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (errors_apart) {
        const bytes errors = read_file(error_file);
        result.errors.assign(errors.begin(), errors.end());
    }
    return result;
}

test_platform::test_platform() : real_(make_posix_platform()) {}

// Returns a positive error number, which callers negate to match the platform's negative-error
// results. The counter rises before the comparison, so fail_at 0 matches nothing, and the
// operation picked by number does not consult fault.
int test_platform::failing(std::string_view op, const std::string& path) {
    if (++operations == fail_at) return fail_errno;
    return fault ? fault(op, path) : 0;
}

int test_platform::open(const std::string& path, int flags, int mode) {
    if (const int err = failing("open", path)) return -err;
    const int fd = real_->open(path, flags, mode);
    // Remembered so that later calls that know only the descriptor can tell fault which path they
    // concern.
    if (fd >= 0) paths_[fd] = path;
    return fd;
}
long test_platform::read_at(int fd, void* data, std::size_t size, std::int64_t offset) {
    if (const int err = failing("read", fd)) return -err;
    return real_->read_at(fd, data, size, offset);
}
long test_platform::write_at(int fd, const void* data, std::size_t size, std::int64_t offset) {
    if (const int err = failing("write", fd)) return -err;
    return real_->write_at(fd, data, size, offset);
}
std::int64_t test_platform::file_size(int fd) {
    if (const int err = failing("size", fd)) return -err;
    return real_->file_size(fd);
}
int test_platform::sync(int fd) {
    if (const int err = failing("sync", fd)) return -err;
    return real_->sync(fd);
}
int test_platform::close(int fd) {
    // The descriptor is released even when the close reports a failure, as on Linux.
    const int err = failing("close", fd);
    const int result = real_->close(fd);
    // Erased only after failing has looked the path up; the system may hand the same number to
    // another file.
    paths_.erase(fd);
    return err ? -err : result;
}
int test_platform::remove(const std::string& path) {
    if (const int err = failing("remove", path)) return -err;
    return real_->remove(path);
}
int test_platform::rename(const std::string& from, const std::string& to) {
    // The fault hears the source path here, whereas copy_mode reports the file being changed.
    if (const int err = failing("rename", from)) return -err;
    return real_->rename(from, to);
}
entry_kind test_platform::kind_of(const std::string& path) {
    // There is no error result to return, so a failure shows as a kind of other and its number is
    // lost; is_symbolic_link likewise answers false.
    if (failing("kind", path)) return entry_kind::other;
    return real_->kind_of(path);
}
int test_platform::copy_mode(const std::string& from, const std::string& path) {
    if (const int err = failing("mode", path)) return -err;
    return real_->copy_mode(from, path);
}
int test_platform::identify(const std::string& path, file_identity& id) {
    if (const int err = failing("identify", path)) return -err;
    return real_->identify(path, id);
}
bool test_platform::is_symbolic_link(const std::string& path) {
    if (failing("link", path)) return false;
    return real_->is_symbolic_link(path);
}
int test_platform::standard_input() {
    if (const int err = failing("open", "-")) return -err;
    const int fd = real_->standard_input();
    if (fd >= 0) paths_[fd] = "-";
    return fd;
}
long test_platform::read_next(int fd, void* data, std::size_t size) {
    if (const int err = failing("read", fd)) return -err;
    return real_->read_next(fd, data, size);
}
int test_platform::open_unnamed_file() {
    if (const int err = failing("open", "")) return -err;
    const int fd = real_->open_unnamed_file();
    if (fd >= 0) paths_[fd] = "";
    return fd;
}
int test_platform::list_directory(const std::string& dir, std::vector<std::string>& names) {
    if (const int err = failing("list", dir)) return -err;
    return real_->list_directory(dir, names);
}
int test_platform::make_directory(const std::string& path) {
    if (const int err = failing("mkdir", path)) return -err;
    return real_->make_directory(path);
}
int test_platform::remove_directory(const std::string& path) {
    if (const int err = failing("rmdir", path)) return -err;
    return real_->remove_directory(path);
}
// Console output bypasses failing, so messages do not shift the operation numbers that fail_at
// counts.
int test_platform::write_console(std::string_view text) {
    console += text;
    return 0;
}
int test_platform::write_error_console(std::string_view text) {
    errors += text;
    return 0;
}

}  // namespace tonerom::test
