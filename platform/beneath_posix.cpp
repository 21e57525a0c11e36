#include "platform/beneath.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace vantorelle::platform {

// One part at a time with O_NOFOLLOW rather than openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS):
// the parts are plain names, so the walk cannot climb out, and it needs no kernel newer than
// the one the program may meet (nor a system call that a sandbox may refuse).
std::expected<OutputFile, SysError> create_file_beneath(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative) {
    if (root.native().find('\0') != std::string::npos ||
        relative.native().find('\0') != std::string::npos)
        return std::unexpected(SysError{"open", EINVAL});
    if (relative.empty() || relative.is_absolute())
        return std::unexpected(SysError{"open", EINVAL});
    FileDescriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(SysError{"open", errno});

    const std::filesystem::path name = relative.filename();
    for (const std::filesystem::path& part : relative.parent_path()) {
        if (part == "..") return std::unexpected(SysError{"mkdirat", EINVAL});
        if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(SysError{"mkdirat", errno});
        FileDescriptor next(
            ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // A link is "not a folder" to O_DIRECTORY | O_NOFOLLOW; say that it is a link.
            int error = errno;
            struct stat st {};
            if (error == ENOTDIR &&
                ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                error = ELOOP;
            return std::unexpected(SysError{"openat", error});
        }
        dir = std::move(next);
    }
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(SysError{"openat", EINVAL});
    FileDescriptor fd(::openat(dir.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(SysError{"openat", errno});
    return OutputFile(std::move(fd));
}

bool is_link_in_path(const SysError& error) {
    return error.code == ELOOP;
}

} // namespace vantorelle::platform
