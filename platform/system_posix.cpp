/*
 * POSIX implementations of the system.hpp wrappers: each one rejects a path holding a NUL byte
 * first, makes the system call, and turns errno into a `SysError` that names the call. `read_file`
 * sizes its buffer by what `fstat` reports and grows it only when reading yields more, capped by
 * the limit; the string-returning overload hands its work to the one that reuses a buffer.
 * `write_file` and `OutputFile` create a file or empty an existing one, and `make_executable` sets
 * its mode afterwards.
 */
#include "platform/system.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorelle::platform {

namespace {

// Must be called straight after the failing call: anything in between that sets errno would change
// the code reported.
std::unexpected<SysError> last_error(const char* call) {
    return std::unexpected(SysError{call, errno});
}

// A path with a NUL byte names no file: the system would see only the part before it.
bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

} // namespace

std::string error_text(int code) {
    std::string message = std::strerror(code);
    // Drops trailing whitespace from the library's message, so that exactly one space comes before
    // "(os error N)".
    while (!message.empty() && std::strchr(" \t\r\n", message.back()))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

std::string SysError::text() const {
    return error_text(code);
}

std::string SysError::describe() const {
    return std::string(call) + ": " + text();
}

std::expected<std::filesystem::path, SysError> current_executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink neither adds a terminating NUL nor reports truncation, so a result that fills
        // the buffer may be cut short; the buffer doubles (256, 512, 1024 ...) until the link fits
        // with room to spare.
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return last_error("readlink");
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<std::filesystem::path, SysError> current_directory() {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    // The error code that current_path reports is the errno of its getcwd call.
    if (ec) return std::unexpected(SysError{"getcwd", ec.value()});
    return path;
}

std::expected<void, SysError> read_file(const std::filesystem::path& path, std::string& bytes,
                                        std::uint64_t limit) {
    if (has_nul(path)) return std::unexpected(SysError{"open", EINVAL});
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return last_error("open");
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return last_error("fstat");
    // A folder opens read-only without error, so it is refused here as EISDIR before any read.
    if (S_ISDIR(st.st_mode)) return std::unexpected(SysError{"read", EISDIR});
    const auto too_large = [] { return std::unexpected(SysError{"read", EFBIG}); };
    // Checked before allocating, so a file whose reported size exceeds the limit never gets a
    // buffer.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    // Sizes the string to the reported size without zero-filling; the reads below fill those
    // bytes. A file that reports size 0 starts with an empty buffer and reads straight into the
    // probe.
    bytes.resize_and_overwrite(static_cast<std::size_t>(st.st_size),
                               [](char*, std::size_t n) { return n; });
    std::size_t filled = 0;
    for (;;) {
        // A full buffer is the usual end: probe for more on the stack rather than growing
        // (and copying) a buffer of the file's size just to read nothing.
        char probe[4096];
        const bool full = filled == bytes.size();
        char* into = full ? probe : bytes.data() + filled;
        const auto read = file.read({into, full ? sizeof probe : bytes.size() - filled});
        if (!read) return std::unexpected(read.error());
        const std::size_t n = *read;
        if (n == 0) break;
        if (full) {
            // More than the size said (a file that grew, or one that reports none): at least
            // twice the room, never more than the limit.
            if (limit - filled < n) return too_large();
            // Example: with no limit and a reported size of 0, a first read of 100 bytes gives
            // room = max(100, min(limit, max(0, 65536))) = 65536; once 65536 bytes are filled and
            // more arrive, room becomes 131072.
            const std::uint64_t room = std::max<std::uint64_t>(
                filled + n,
                std::min<std::uint64_t>(limit, std::max<std::size_t>(2 * filled, 64 * 1024)));
            bytes.resize_and_overwrite(static_cast<std::size_t>(room),
                                       [](char*, std::size_t size) { return size; });
            // resize_and_overwrite keeps the first `filled` bytes, so the probe's bytes go right
            // after them.
            std::memcpy(bytes.data() + filled, probe, n);
        }
        filled += n;
    }
    // Cuts the string to the bytes actually read, dropping unused room.
    bytes.resize(filled);
    return {};
}

std::expected<std::string, SysError> read_file(const std::filesystem::path& path,
                                               std::uint64_t limit) {
    std::string bytes;
    if (auto read = read_file(path, bytes, limit); !read) return std::unexpected(read.error());
    return bytes;
}

std::expected<OutputFile, SysError> OutputFile::create(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(SysError{"open", EINVAL});
    // The mode 0644, less the umask, applies only to a new file; an existing file keeps its mode
    // and loses its content.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return last_error("open");
    return OutputFile(std::move(fd));
}

std::expected<void, SysError> OutputFile::write(std::string_view bytes) {
    return fd_.write_all(bytes);
}

std::expected<void, SysError> OutputFile::make_executable() {
    // fchmod is not reduced by the umask, so the mode is exactly 0755.
    if (::fchmod(fd_.get(), 0755) != 0) return last_error("fchmod");
    return {};
}

std::expected<void, SysError> OutputFile::close() {
    return fd_.close();
}

std::expected<void, SysError> write_file(const std::filesystem::path& path,
                                         std::string_view bytes) {
    auto file = OutputFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->close();
}

std::expected<FileInfo, SysError> file_info(const std::filesystem::path& path) {
    return file_info(path.native());
}

std::expected<FileInfo, SysError> file_info(const std::string& native_path) {
    if (native_path.find('\0') != std::string::npos)
        return std::unexpected(SysError{"stat", EINVAL});
    struct stat st {};
    if (::stat(native_path.c_str(), &st) != 0) return last_error("stat");
    return FileInfo{
        .is_file = S_ISREG(st.st_mode),
        .is_directory = S_ISDIR(st.st_mode),
        .size = static_cast<std::uint64_t>(st.st_size),
        .last_write_time = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
    };
}

std::expected<void, SysError> set_close_on_exec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    // The other descriptor flags are kept; only FD_CLOEXEC is added.
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return last_error("fcntl");
    return {};
}

std::expected<void, SysError> create_directories(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(SysError{"mkdir", EINVAL});
    std::error_code ec;
    // An existing folder sets no error code, so only `ec` marks a failure.
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(SysError{"mkdir", ec.value()});
    return {};
}

std::expected<std::filesystem::path, SysError> canonical_path(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(SysError{"realpath", EINVAL});
    // Given a null buffer, realpath allocates the result with malloc, so it is released with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return last_error("realpath");
    return std::filesystem::path(resolved.get());
}

void ignore_file_size_signal() {
    struct sigaction action {};
    // With SIGXFSZ ignored, a write past the limit returns EFBIG to its caller instead of ending
    // the process.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace vantorelle::platform
