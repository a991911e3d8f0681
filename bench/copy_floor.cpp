// The floor a whole run is measured against: the least a program must do to take in the largest
// input and put out what a run puts out. It copies the WAV file and writes 2 MiB more (a run
// writes the delta stream and an image of about 1 MiB each).
//
//     tonerom_bench_floor SOURCE COPY EXTRA
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t unit = 128 * 1024;
constexpr std::size_t extra_bytes = 2 * 1024 * 1024;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tonerom_bench_floor SOURCE COPY EXTRA\n", stderr);
        return 2;
    }
    const int source = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int copy = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int extra = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (source < 0 || copy < 0 || extra < 0) return 1;
    std::vector<char> buffer(unit);
    for (ssize_t got; (got = read(source, buffer.data(), unit)) != 0;)
        if (got < 0 || !write_all(copy, buffer.data(), static_cast<std::size_t>(got))) return 1;
    for (std::size_t done = 0; done < extra_bytes; done += unit)
        if (!write_all(extra, buffer.data(), unit)) return 1;
    return close(source) == 0 && close(copy) == 0 && close(extra) == 0 ? 0 : 1;
}
