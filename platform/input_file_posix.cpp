#include "platform/input_file.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorelle::platform {

namespace {

std::unexpected<SysError> last_error(const char* call) {
    return std::unexpected(SysError{call, errno});
}

} // namespace

std::expected<InputFile, SysError> InputFile::open(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(SysError{"open", EINVAL});
    // Opening first and asking the descriptor what it is costs one walk of the path where a
    // stat followed by an open costs two. O_NONBLOCK keeps the open of a FIFO from waiting for
    // a writer; it changes nothing for a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_error("open");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        return std::unexpected(SysError{"fstat", code});
    }
    return InputFile(fd, static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode));
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        regular_ = other.regular_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, SysError> InputFile::read_at(std::uint64_t offset, char* into,
                                                        std::size_t length) const {
    for (;;) {
        ssize_t n = ::pread(fd_, into, length, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error("read");
    }
}

std::expected<std::string, SysError> InputFile::read_all() const {
    std::string bytes;
    if (size_ > 0) {
        bytes.resize_and_overwrite(static_cast<std::size_t>(size_),
                                   [](char*, std::size_t n) { return n; });
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            auto n = read_at(filled, bytes.data() + filled, bytes.size() - filled);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            filled += *n;
        }
        bytes.resize(filled);
        return bytes;
    }
    for (;;) {
        char chunk[4096];
        auto n = read_at(bytes.size(), chunk, sizeof chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return bytes;
        bytes.append(chunk, *n);
    }
}

std::expected<std::size_t, SysError> InputFile::send_to(int socket, std::uint64_t offset,
                                                        std::size_t length) const {
    // sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, whose default
    // action ends the process. The signal is held back in this thread meanwhile, and taken
    // back when this call raised it.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    auto position = static_cast<off_t>(offset);
    ssize_t n;
    do {
        n = ::sendfile(socket, fd_, &position, length);
    } while (n < 0 && errno == EINTR);
    const int code = n < 0 ? errno : 0;
    if (code == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (n < 0) return std::unexpected(SysError{"sendfile", code});
    return static_cast<std::size_t>(n);
}

} // namespace vantorelle::platform
