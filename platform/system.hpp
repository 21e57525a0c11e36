// Thin wrappers over the operating system calls the program needs. Each failure is a `SysError`
// (sys_error.hpp): the call that failed and the system's error code.
#pragma once

#include "platform/file_descriptor.hpp"
#include "platform/sys_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vantorelle::platform {

// The running program's own file (/proc/self/exe here).
std::expected<std::filesystem::path, SysError> current_executable_path();
std::expected<std::filesystem::path, SysError> current_directory();

// A file open for writing: created, or truncated when it exists. Closed when destroyed; `close`
// reports a failure of the close itself. Move-only.
class OutputFile {
public:
    static std::expected<OutputFile, SysError> create(const std::filesystem::path& path);

    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) noexcept = default;

    // Writes all of `bytes`.
    std::expected<void, SysError> write(std::string_view bytes);
    // Gives the file rwxr-xr-x, whatever it had and whatever the umask: for a program.
    std::expected<void, SysError> make_executable();
    std::expected<void, SysError> close();

private:
    friend std::expected<OutputFile, SysError>
    create_file_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);
    explicit OutputFile(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// No limit on what a read holds: for callers that know their files.
inline constexpr std::uint64_t no_read_limit = UINT64_MAX;

// Whole-file read and create-or-truncate write, as bytes. A file of more than `limit` bytes
// (by its size, or by what reading it yields when it reports none, as the kernel's own files
// do) fails with EFBIG, and no more than `limit` bytes are ever held.
std::expected<std::string, SysError> read_file(const std::filesystem::path& path,
                                               std::uint64_t limit = no_read_limit);
// The same read into `bytes`, whose memory is reused: for reading many files in turn.
std::expected<void, SysError> read_file(const std::filesystem::path& path, std::string& bytes,
                                        std::uint64_t limit = no_read_limit);
std::expected<void, SysError> write_file(const std::filesystem::path& path, std::string_view bytes);

struct FileInfo {
    bool is_file = false;
    bool is_directory = false;
    std::uint64_t size = 0;
    // Nanoseconds since the epoch; compared only for equality.
    std::uint64_t last_write_time = 0;
};

// Metadata with links followed.
std::expected<FileInfo, SysError> file_info(const std::filesystem::path& path);
// The same for a path given as the system's own text: what the static-file server's hot path
// builds, without the parse into parts that a std::filesystem::path makes.
std::expected<FileInfo, SysError> file_info(const std::string& native_path);

// Whether `path` names a folder, links followed. A path whose attributes cannot be read
// (missing, empty, no access) is none, nor is one holding a NUL character, which the system
// would read only up to there.
inline bool is_directory(const std::filesystem::path& path) {
    const auto info = file_info(path);
    return info && info->is_directory;
}

// Marks a descriptor close-on-exec, for descriptors that a library opened without the flag.
std::expected<void, SysError> set_close_on_exec(int fd);

// mkdir -p; an existing folder is success.
std::expected<void, SysError> create_directories(const std::filesystem::path& path);

// The absolute path of an existing object with every link, "." and ".." resolved (realpath).
std::expected<std::filesystem::path, SysError> canonical_path(const std::filesystem::path& path);

// Makes a write beyond the process's file-size limit fail with EFBIG instead of ending the
// process with SIGXFSZ.
void ignore_file_size_signal();

} // namespace vantorelle::platform
