/*
 * Maps a regular file read-only and private, and closes the descriptor as soon as the mapping
 * exists; the pages stay until munmap in the destructor or in move assignment.
 */
#include "platform/file_descriptor.hpp"
#include "platform/mapped_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace vantorelle::platform {

std::expected<MappedFile, SysError> MappedFile::open(const std::filesystem::path& path) {
    // A NUL would cut the C string short and name a different file, so the path is refused with
    // EINVAL.
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(SysError{"open", EINVAL});
    // Closed on return: the mapping keeps the file.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(SysError{"open", errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError{"fstat", errno});
    // Only regular files are mapped; anything else fails as ENODEV.
    if (!S_ISREG(st.st_mode)) return std::unexpected(SysError{"mmap", ENODEV});
    const auto size = static_cast<std::size_t>(st.st_size);
    // Nothing to map: mmap refuses a length of 0.
    if (size == 0) return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return std::unexpected(SysError{"mmap", errno});
    return MappedFile(static_cast<const char*>(data), size);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // Releases the old mapping before taking over the other's; a null data_ means an empty
        // file or a moved-from object.
        if (data_) ::munmap(const_cast<char*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

} // namespace vantorelle::platform
