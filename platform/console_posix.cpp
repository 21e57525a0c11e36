/*
 * Each line and its newline are built into one string and handed to write_all together, so they
 * are never split into separate writes; any write failure is dropped.
 */
#include "platform/console.hpp"
#include "platform/file_descriptor.hpp"

#include <string>
#include <unistd.h>

namespace vantorelle::platform {

namespace {

void write_line(int fd, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    (void)write_all(fd, text);
}

} // namespace

void print_out(std::string_view line) {
    write_line(STDOUT_FILENO, line);
}
void print_err(std::string_view line) {
    write_line(STDERR_FILENO, line);
}

} // namespace vantorelle::platform
