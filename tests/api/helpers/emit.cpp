// emit OUT ERR SLEEP_MS EXIT [fill]: writes OUT bytes to standard output and ERR bytes to
// standard error (the test pattern, or "x" bytes with "fill", which costs nothing to make),
// sleeps, then exits with EXIT.
#include "pattern.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool emit(int fd, std::uint64_t count, bool fill) {
    constexpr std::uint64_t block = 64 * 1024;
    std::string bytes(block, 'x');
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min(block, count - done);
        if (!fill) bytes = vantorelle::test::pattern(done, n);
        if (!write_all(fd, bytes.data(), n)) return false;
        done += n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 100;
    const bool fill = argc > 5 && std::strcmp(argv[5], "fill") == 0;
    if (!emit(1, std::strtoull(argv[1], nullptr, 10), fill)) return 101;
    if (!emit(2, std::strtoull(argv[2], nullptr, 10), fill)) return 102;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoll(argv[3], nullptr, 10)));
    return std::atoi(argv[4]);
}
