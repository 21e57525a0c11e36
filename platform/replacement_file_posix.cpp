#include "platform/replacement_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantorelle::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<SysError> last_error(const char* call) {
    return std::unexpected(SysError{call, errno});
}

bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

// Writes all of `bytes`. A FIFO whose reader has gone answers EPIPE rather than ending the
// process with SIGPIPE.
std::expected<void, SysError> write_without_pipe_signal(const FileDescriptor& fd,
                                                        std::string_view bytes) {
    const bool blocked = block_pipe_signal();
    auto written = fd.write_all(bytes);
    if (!written && written.error().code == EPIPE && blocked) take_back_pipe_signal();
    return written;
}

// Appends the whole content of `from`, from its first byte, to `to`.
std::expected<void, SysError> copy_all(const FileDescriptor& from, const FileDescriptor& to) {
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from.get(), &offset, to.get(), nullptr, 1 << 30, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // Not between these two files (another file system, a device, a FIFO, an old kernel):
        // copy it ourselves.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        return last_error("copy_file_range");
    }
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const auto n = from.read_at(buffer, static_cast<std::uint64_t>(offset));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
        if (auto written = write_without_pipe_signal(to, {buffer.data(), *n}); !written)
            return written;
        offset += static_cast<off_t>(*n);
    }
}

// The kernel gives up after as many links in one lookup.
constexpr int max_link_hops = 40;

// What `path` names once the links of its last part are followed, one after another. The result
// need not exist: a dangling link names the file that a write creates.
std::expected<fs::path, SysError> follow_links(fs::path path) {
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return last_error("lstat");
        }
        if (!S_ISLNK(st.st_mode)) return path;
        if (hop == max_link_hops) return std::unexpected(SysError{"readlink", ELOOP});
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return last_error("readlink");
        target.resize(static_cast<std::size_t>(n));
        fs::path next(std::move(target));
        path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
    }
}

// A path that names no file at all: the error that opening it gives.
std::expected<void, SysError> check_path(const fs::path& path) {
    if (path.empty()) return std::unexpected(SysError{"open", ENOENT});
    if (has_nul(path)) return std::unexpected(SysError{"open", EINVAL});
    return {};
}

// Creates a new file in the folder of `target`, named after it with a random part, open for
// writing. The name starts with "." so that a file left by a crash stays out of listings and
// says what it was.
std::expected<std::pair<FileDescriptor, fs::path>, SysError> create_sibling(const fs::path& target,
                                                                            mode_t mode) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Leaves room under NAME_MAX for the added parts.
    const std::string stem = target.filename().native().substr(0, 200);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                      static_cast<unsigned long long>(random()));
        fs::path temp = target.parent_path() / ("." + stem + suffix);
        FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd) return std::pair{std::move(fd), std::move(temp)};
        if (errno != EEXIST) return last_error("open");
    }
    return std::unexpected(SysError{"open", EEXIST});
}

// Errors of creating a file beside the target, or of renaming it over the target, after which
// the target is written in place: the folder may not be changed by us, or the rename would
// not do.
bool calls_for_writing_in_place(int code) {
    return code == EACCES || code == EPERM || code == EROFS || code == EXDEV || code == EBUSY;
}

} // namespace

std::expected<SourceFile, SysError> SourceFile::open(const fs::path& path) {
    if (has_nul(path)) return std::unexpected(SysError{"open", EINVAL});
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return last_error("open");
    return SourceFile(std::move(fd));
}

std::expected<ReplacementFile, SysError>
ReplacementFile::create(const fs::path& target, std::optional<fs::perms> new_mode) {
    if (auto valid = check_path(target); !valid) return std::unexpected(valid.error());
    auto file = follow_links(target);
    if (!file) return std::unexpected(file.error());

    struct stat st {};
    if (::stat(file->c_str(), &st) != 0) {
        if (errno != ENOENT) return last_error("stat");
        // A new file: the bits asked for whatever the umask, or those a plain open gives.
        auto sibling = create_sibling(*file, new_mode ? 0600 : 0666);
        if (!sibling) return std::unexpected(sibling.error());
        ReplacementFile created(std::move(sibling->first), std::move(sibling->second),
                                std::move(*file));
        if (new_mode &&
            ::fchmod(created.fd_.get(), static_cast<mode_t>(*new_mode & fs::perms::mask)))
            return last_error("fchmod");
        return created;
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(SysError{"open", EISDIR});

    // Opening the target for writing, without emptying it, gets the system's own answer to
    // whether we may write it. O_NONBLOCK: a FIFO that nobody reads fails at once (ENXIO)
    // instead of holding the thread until a reader comes.
    FileDescriptor opened(::open(file->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened) return last_error("open");
    if (::fstat(opened.get(), &st) != 0) return last_error("fstat");
    if (!S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is written as it is; it is never replaced by a file.
        const int flags = ::fcntl(opened.get(), F_GETFL);
        if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return last_error("fcntl");
        return ReplacementFile(std::move(opened), {}, std::move(*file));
    }

    // A file renamed into place is a new file: it would split hard links, and it can keep the
    // owner, group and mode of the old one only where we may give it them.
    if (st.st_nlink == 1) {
        auto sibling = create_sibling(*file, 0600);
        if (!sibling && !calls_for_writing_in_place(sibling.error().code))
            return std::unexpected(sibling.error());
        if (sibling) {
            ReplacementFile replacement(std::move(sibling->first), std::move(sibling->second),
                                        *file);
            struct stat made {};
            if (::fstat(replacement.fd_.get(), &made) != 0) return last_error("fstat");
            const bool owner_kept = (made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                                    ::fchown(replacement.fd_.get(), st.st_uid, st.st_gid) == 0;
            if (owner_kept) {
                // After the owner: a change of owner clears the set-user and set-group bits.
                if (::fchmod(replacement.fd_.get(), st.st_mode & 07777) != 0)
                    return last_error("fchmod");
                return replacement;
            }
        } // else the replacement goes, and its temporary file with it
    }

    // In place, as a plain write: the file keeps all it had, its former content aside.
    if (::ftruncate(opened.get(), 0) != 0) return last_error("ftruncate");
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return last_error("fcntl");
    return ReplacementFile(std::move(opened), {}, std::move(*file));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::move(other.fd_)), temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)) {}

ReplacementFile::~ReplacementFile() {
    discard();
}

void ReplacementFile::discard() {
    fd_ = {};
    if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

std::expected<void, SysError> ReplacementFile::write(std::string_view bytes) {
    return write_without_pipe_signal(fd_, bytes);
}

std::expected<void, SysError> ReplacementFile::append(const SourceFile& source) {
    return copy_all(source.fd_, fd_);
}

std::expected<void, SysError> ReplacementFile::commit() {
    // No fsync: the promise is about failures of the writer, not about a crash of the machine,
    // and flushing a large file to disk would make every write wait for it.
    if (auto closed = fd_.close(); !closed) {
        discard();
        return closed;
    }
    if (temporary_.empty()) return {}; // written in place
    if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
        temporary_.clear();
        return {};
    }
    SysError error{"rename", errno};
    if (calls_for_writing_in_place(error.code)) {
        // The target stays the file it is and takes the content that the temporary file holds.
        const FileDescriptor from(::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
        FileDescriptor to(
            !from ? -1 : ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
        if (!to) {
            error = SysError{"open", errno};
        } else if (auto copied = copy_all(from, to); !copied) {
            error = copied.error();
        } else if (auto closed = to.close(); !closed) {
            error = closed.error();
        } else {
            discard();
            return {};
        }
    }
    discard();
    return std::unexpected(error);
}

std::expected<void, SysError> check_replacement_folder(const fs::path& target) {
    if (auto valid = check_path(target); !valid) return valid;
    auto file = follow_links(target);
    if (!file) return std::unexpected(file.error());
    const fs::path folder = file->has_parent_path() ? file->parent_path() : fs::path(".");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return last_error("stat");
    if (!S_ISDIR(st.st_mode)) return std::unexpected(SysError{"stat", ENOTDIR});
    return {};
}

std::expected<void, SysError> replace_file(const fs::path& path, std::string_view bytes) {
    auto file = ReplacementFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

} // namespace vantorelle::platform
