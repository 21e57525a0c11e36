// An owned file descriptor: what every file, pipe and folder that platform/ opens is held by, and
// the one place where plain reads, writes and the close meet EINTR (the copies between two
// descriptors, sendfile and copy_file_range, stay with the files that make them). The POSIX
// implementation is file_descriptor_posix.cpp.
#pragma once

#include "platform/sys_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

namespace vantorelle::platform {

// Move-only; the descriptor is closed once, when the owner goes or at `close`, whichever comes
// first. A moved-from or released owner holds nothing and closes nothing. Not thread-safe as an
// object, but its const reads may run in several threads at once on one descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes ownership of `fd`; a negative value (a failed open's answer) makes an empty owner.
    explicit FileDescriptor(int fd) : fd_(fd < 0 ? -1 : fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) (void)close();
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it: the caller owns it from here on.
    int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor, which is gone afterwards whatever the answer. A failure says that
    // the last writes may not have reached the file; an owner that holds nothing fails with
    // EBADF, as the system's close of no descriptor does.
    std::expected<void, SysError> close();

    // Reads at most `buffer.size()` bytes at the file position; 0 at end of file.
    std::expected<std::size_t, SysError> read(std::span<char> buffer) const;
    // Reads at most `buffer.size()` bytes at `offset`, leaving the file position alone; 0 at
    // end of file.
    std::expected<std::size_t, SysError> read_at(std::span<char> buffer,
                                                 std::uint64_t offset) const;
    // Writes all of `bytes`, however many writes the system takes for it.
    std::expected<void, SysError> write_all(std::string_view bytes) const;

private:
    int fd_ = -1;
};

// `FileDescriptor::write_all` for a descriptor that stays the caller's, such as a standard stream.
std::expected<void, SysError> write_all(int fd, std::string_view bytes);

// A write to a pipe or socket whose reader has gone raises SIGPIPE, whose default action ends the
// process. A thread that would rather see the write fail with EPIPE calls
// `block_pipe_signal` first (it blocks the signal in the calling thread, once; programs are
// started with a fresh signal mask), and `take_back_pipe_signal` after an EPIPE, so that the
// signal that the write raised is not delivered later. Returns whether the signal is blocked.
bool block_pipe_signal();
void take_back_pipe_signal();

} // namespace vantorelle::platform
