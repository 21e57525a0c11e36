// A file opened for reading whole, as the static-file server sends it: opened once, its metadata
// taken from the open descriptor, and its bytes read into memory or sent straight to a socket.
#pragma once

#include "platform/file_descriptor.hpp"
#include "platform/system.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace vantorelle::platform {

// Move-only; the descriptor is closed when the object goes. Reads never move a file position
// (they say where they read), so one open file may serve several sends at once.
class InputFile {
public:
    // Opens `path` (links followed) without blocking on what is not a regular file: a FIFO
    // opens at once, and `is_regular` then tells the caller to leave it alone.
    static std::expected<InputFile, SysError> open(const std::filesystem::path& path);

    InputFile(InputFile&&) noexcept = default;
    InputFile& operator=(InputFile&&) noexcept = default;

    bool is_regular() const { return regular_; }
    // The size when the file was opened.
    std::uint64_t size() const { return size_; }

    // The first `size()` bytes, or fewer when the file has shrunk since. A file that reports a
    // size of 0 (as the kernel's own files do) is read to its end.
    std::expected<std::string, SysError> read_all() const;
    // Up to `length` bytes at `offset` into `into`; 0 at the end of the file.
    std::expected<std::size_t, SysError> read_at(std::uint64_t offset, char* into,
                                                 std::size_t length) const;
    // Sends up to `length` bytes at `offset` to the non-blocking socket `socket` without copying
    // them through this process; 0 at the end of the file. A full socket is the error EAGAIN.
    std::expected<std::size_t, SysError> send_to(int socket, std::uint64_t offset,
                                                 std::size_t length) const;

private:
    friend std::expected<std::variant<std::string, InputFile>, SysError>
    open_or_read(const std::string& native_path, std::uint64_t read_limit);

    InputFile(FileDescriptor fd, std::uint64_t size, bool regular)
        : fd_(std::move(fd)), size_(size), regular_(regular) {}

    FileDescriptor fd_;
    std::uint64_t size_ = 0;
    bool regular_ = false;
};

// Opens `native_path` (the system's own text for a path) as `InputFile::open` does, except that a
// regular file of at most `read_limit`
// bytes is read at once and its bytes come back instead of the open file.
//
// Each thread keeps the descriptors of the last few files it read this way, so that the same
// file asked for again costs a stat and a read where it took an open, a stat, a read and a close.
// The stat of the path must find the very file kept open (same device and inode, which cannot be
// given to another file while we hold it open; same mode and owner, so a file made unreadable
// is opened again and refused as before); the read then takes what the file holds now. A
// replaced, renamed or removed file is thus never read through its old descriptor.
std::expected<std::variant<std::string, InputFile>, SysError>
open_or_read(const std::string& native_path, std::uint64_t read_limit);

} // namespace vantorelle::platform
