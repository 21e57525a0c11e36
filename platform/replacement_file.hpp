// The one way the program gives a file new content: the file interface's writes and the packer's
// output both go through `ReplacementFile`. A new file and a plain file of ours are written under
// a temporary name beside the target and renamed over it once complete, so that a write that
// fails part-way leaves the former content whole, and readers only ever see one whole body.
// Where that rename would change something a user can see, the target is written in place
// instead (opened for writing and emptied, as a plain write does):
//
// | target                                        | write                                     |
// |-----------------------------------------------|-------------------------------------------|
// | missing                                       | temporary file + rename                   |
// | a link, dangling or not                       | the rules below, applied to the path it   |
// |                                               | names (every level); a dangling link      |
// |                                               | creates the file it names                 |
// | regular file, one link, writable by us, owner | temporary file + rename; mode and owner   |
// | and group keepable, folder writable           | kept                                      |
// | regular file we may not write                 | refused with the error of a plain open    |
// | several hard links, owner or group not        | in place                                  |
// | keepable, folder not writable, or the rename  |                                           |
// | refused (EPERM, EACCES, EXDEV, EBUSY)         |                                           |
// | device, FIFO, socket                          | in place; a FIFO without a reader is      |
// |                                               | refused (ENXIO) rather than waited for    |
// | folder                                        | refused (EISDIR)                          |
//
// The POSIX implementation is replacement_file_posix.cpp.
#pragma once

#include "platform/file_descriptor.hpp"
#include "platform/system.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorelle::platform {

// A file open for reading, whose whole content can be copied into a replacement. Move-only.
class SourceFile {
public:
    static std::expected<SourceFile, SysError> open(const std::filesystem::path& path);

    SourceFile(SourceFile&&) noexcept = default;
    SourceFile& operator=(SourceFile&&) = delete;

private:
    friend class ReplacementFile;
    explicit SourceFile(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// The new content of one file while it is written. Move-only. Dropped without `commit`, a
// replacement under a temporary name removes that file and leaves the target as it was; one
// written in place leaves what it wrote so far.
class ReplacementFile {
public:
    // Starts giving `target` new content, by the rules above. A file that does not exist yet
    // gets the permission bits `new_mode` whatever the umask, or without one 0666 less the
    // umask, as creating it with a plain open would. Fails, without touching the target, as
    // opening it for writing would: a folder, a file we may not write, a FIFO nobody reads, a
    // missing folder, an empty path.
    static std::expected<ReplacementFile, SysError>
    create(const std::filesystem::path& target,
           std::optional<std::filesystem::perms> new_mode = std::nullopt);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Appends all of `bytes`.
    std::expected<void, SysError> write(std::string_view bytes);

    // Appends the whole content of `source`, from its first byte: copied by the system, without
    // passing through our memory, where the file systems allow it.
    std::expected<void, SysError> append(const SourceFile& source);

    // Closes the file; a temporary one is renamed over the target, or copied into it in place
    // when the system refuses the rename. The replacement is spent afterwards, whatever the
    // outcome; on failure a temporary file is removed.
    std::expected<void, SysError> commit();

private:
    ReplacementFile(FileDescriptor fd, std::filesystem::path temporary,
                    std::filesystem::path target)
        : fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)) {}
    void discard();

    FileDescriptor fd_;
    std::filesystem::path temporary_; // empty when written in place, or once committed
    std::filesystem::path target_;    // links followed
};

// Fails as `ReplacementFile::create` would because of where `target` lies (an empty path, a
// folder that does not exist or is no folder), without creating anything: for a caller that
// has long work to do before it writes.
std::expected<void, SysError> check_replacement_folder(const std::filesystem::path& target);

// Gives the file `path` names the content `bytes`: one `ReplacementFile`, written and committed.
std::expected<void, SysError> replace_file(const std::filesystem::path& path,
                                           std::string_view bytes);

} // namespace vantorelle::platform
