// A file's bytes mapped into memory, read-only, for reading a large file in place: the pages
// come from the file system cache as they are touched, and nothing is copied.
#pragma once

#include "platform/system.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vantorelle::platform {

// Move-only; the mapping goes with the object. Meant for files that nobody shortens while they
// are mapped, such as the running program's own file (the system refuses to write to it):
// touching a page past a new end of the file would end the process.
class MappedFile {
public:
    static std::expected<MappedFile, SysError> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    // Every byte of the file as it was when mapped (empty for an empty file).
    std::string_view bytes() const { return {data_, size_}; }

private:
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}

    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vantorelle::platform
