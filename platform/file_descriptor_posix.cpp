/*
 * Implements FileDescriptor on POSIX: reads and writes retry on EINTR, close is never retried, and
 * the SIGPIPE helpers block the signal once per thread and discard a pending one after EPIPE.
 */
#include "platform/file_descriptor.hpp"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace vantorelle::platform {

namespace {

sigset_t pipe_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // Closes the held descriptor first so that assigning over an owner does not leak it; the
        // self check keeps a self-move from closing its own descriptor.
        if (fd_ >= 0) (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::expected<void, SysError> FileDescriptor::close() {
    if (fd_ < 0) return std::unexpected(SysError{"close", EBADF});
    // Never retried, EINTR included: Linux releases the descriptor before anything can
    // interrupt the close, so a second close could only hit a descriptor that another thread
    // has been given since.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(SysError{"close", errno});
    return {};
}

std::expected<std::size_t, SysError> FileDescriptor::read(std::span<char> buffer) const {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // A count of 0 is end of file and is returned as is; only EINTR repeats the loop.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(SysError{"read", errno});
    }
}

std::expected<std::size_t, SysError> FileDescriptor::read_at(std::span<char> buffer,
                                                             std::uint64_t offset) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(SysError{"pread", errno});
    }
}

std::expected<void, SysError> FileDescriptor::write_all(std::string_view bytes) const {
    return platform::write_all(fd_, bytes);
}

std::expected<void, SysError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysError{"write", errno});
        }
        // A short write leaves the rest in view: 10 bytes with 6 written loop again for the last
        // 4.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool block_pipe_signal() {
    // The signal mask is per thread, so each thread blocks SIGPIPE on its first call and later
    // calls return the remembered result.
    thread_local const bool blocked = [] {
        const sigset_t set = pipe_signal();
        return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    }();
    return blocked;
}

void take_back_pipe_signal() {
    static const sigset_t set = pipe_signal();
    // A zero timeout makes sigtimedwait a poll that removes this thread's pending SIGPIPE if there
    // is one and otherwise returns at once.
    const timespec now{};
    sigtimedwait(&set, nullptr, &now);
}

} // namespace vantorelle::platform
