#include "platform/console.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace vantorelle::platform {

namespace {

void write_line(int fd, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void print_out(std::string_view line) {
    write_line(STDOUT_FILENO, line);
}
void print_err(std::string_view line) {
    write_line(STDERR_FILENO, line);
}

} // namespace vantorelle::platform
