// Replacing a file only once its new content is complete: the new bytes go to a temporary file
// in the target's folder, which is renamed over the target at the end. Whatever fails before
// that, the target keeps its old content. The POSIX implementation is replacement_file_posix.cpp.
#pragma once

#include "platform/system.hpp"

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vantorelle::platform {

// A file open for reading, whose whole content can be copied into a replacement. Move-only.
class SourceFile {
public:
    static std::expected<SourceFile, SysError> open(const std::filesystem::path& path);

    SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SourceFile& operator=(SourceFile&&) = delete;
    SourceFile(const SourceFile&) = delete;
    ~SourceFile();

private:
    friend class ReplacementFile;
    explicit SourceFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The new content of one file while it is written. Move-only; dropped without `commit`, it
// removes its temporary file and leaves the target as it was.
class ReplacementFile {
public:
    // Starts the replacement of `target` (a link is followed to the file it names) with a new
    // file of permission bits `mode`. Fails as opening the target for writing would (a folder,
    // a file we may not write), without touching it, and when its folder does not exist.
    static std::expected<ReplacementFile, SysError> create(const std::filesystem::path& target,
                                                           std::filesystem::perms mode);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Appends all of `bytes`.
    std::expected<void, SysError> write(std::string_view bytes);

    // Appends the whole content of `source`, from its first byte: copied by the system, without
    // passing through our memory, where the file systems allow it.
    std::expected<void, SysError> append(const SourceFile& source);

    // Closes the new file and renames it over the target. The replacement is spent afterwards,
    // whatever the outcome; on failure the temporary file is removed.
    std::expected<void, SysError> commit();

private:
    ReplacementFile(int fd, std::filesystem::path temporary, std::filesystem::path target)
        : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}
    void discard();

    int fd_ = -1;
    std::filesystem::path temporary_; // empty once committed or discarded
    std::filesystem::path target_;
};

} // namespace vantorelle::platform
