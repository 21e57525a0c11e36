#include "platform/replacement_file.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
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

// Closes a descriptor when the scope ends, unless it was released.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Writes all of `bytes`. A FIFO whose reader has gone answers EPIPE and raises SIGPIPE, whose
// default action ends the process: the signal is blocked, once, in every thread that writes
// here (programs are started with a fresh signal mask), and one that a write raised is taken
// back at once.
std::expected<void, SysError> write_all(int fd, std::string_view bytes) {
    static const sigset_t pipe_signal = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return set;
    }();
    thread_local const bool blocked = pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr) == 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            if (code == EPIPE && blocked) {
                const timespec now{};
                sigtimedwait(&pipe_signal, nullptr, &now);
            }
            return std::unexpected(SysError{"write", code});
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Appends the whole content of `from`, from its first byte, to `to`.
std::expected<void, SysError> copy_all(int from, int to) {
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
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
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error("pread");
        }
        if (n == 0) return {};
        if (auto written = write_all(to, {buffer.data(), static_cast<std::size_t>(n)}); !written)
            return written;
        offset += n;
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
std::expected<std::pair<int, fs::path>, SysError> create_sibling(const fs::path& target,
                                                                 mode_t mode) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Leaves room under NAME_MAX for the added parts.
    const std::string stem = target.filename().native().substr(0, 200);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                      static_cast<unsigned long long>(random()));
        fs::path temp = target.parent_path() / ("." + stem + suffix);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{fd, std::move(temp)};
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error("open");
    return SourceFile(fd);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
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
        ReplacementFile created(sibling->first, std::move(sibling->second), std::move(*file));
        if (new_mode && ::fchmod(created.fd_, static_cast<mode_t>(*new_mode & fs::perms::mask)))
            return last_error("fchmod");
        return created;
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(SysError{"open", EISDIR});

    // Opening the target for writing, without emptying it, gets the system's own answer to
    // whether we may write it. O_NONBLOCK: a FIFO that nobody reads fails at once (ENXIO)
    // instead of holding the thread until a reader comes.
    Fd opened{::open(file->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (opened.fd < 0) return last_error("open");
    if (::fstat(opened.fd, &st) != 0) return last_error("fstat");
    if (!S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is written as it is; it is never replaced by a file.
        const int flags = ::fcntl(opened.fd, F_GETFL);
        if (flags < 0 || ::fcntl(opened.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return last_error("fcntl");
        return ReplacementFile(opened.release(), {}, std::move(*file));
    }

    // A file renamed into place is a new file: it would split hard links, and it can keep the
    // owner, group and mode of the old one only where we may give it them.
    if (st.st_nlink == 1) {
        auto sibling = create_sibling(*file, 0600);
        if (!sibling && !calls_for_writing_in_place(sibling.error().code))
            return std::unexpected(sibling.error());
        if (sibling) {
            ReplacementFile replacement(sibling->first, std::move(sibling->second), *file);
            struct stat made {};
            if (::fstat(replacement.fd_, &made) != 0) return last_error("fstat");
            const bool owner_kept = (made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                                    ::fchown(replacement.fd_, st.st_uid, st.st_gid) == 0;
            if (owner_kept) {
                // After the owner: a change of owner clears the set-user and set-group bits.
                if (::fchmod(replacement.fd_, st.st_mode & 07777) != 0) return last_error("fchmod");
                return replacement;
            }
        } // else the replacement goes, and its temporary file with it
    }

    // In place, as a plain write: the file keeps all it had, its former content aside.
    if (::ftruncate(opened.fd, 0) != 0) return last_error("ftruncate");
    const int flags = ::fcntl(opened.fd, F_GETFL);
    if (flags < 0 || ::fcntl(opened.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return last_error("fcntl");
    return ReplacementFile(opened.release(), {}, std::move(*file));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)) {}

ReplacementFile::~ReplacementFile() {
    discard();
}

void ReplacementFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

std::expected<void, SysError> ReplacementFile::write(std::string_view bytes) {
    return write_all(fd_, bytes);
}

std::expected<void, SysError> ReplacementFile::append(const SourceFile& source) {
    return copy_all(source.fd_, fd_);
}

std::expected<void, SysError> ReplacementFile::commit() {
    // No fsync: the promise is about failures of the writer, not about a crash of the machine,
    // and flushing a large file to disk would make every write wait for it.
    if (::close(std::exchange(fd_, -1)) != 0) {
        const SysError error{"close", errno};
        discard();
        return std::unexpected(error);
    }
    if (temporary_.empty()) return {}; // written in place
    if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
        temporary_.clear();
        return {};
    }
    SysError error{"rename", errno};
    if (calls_for_writing_in_place(error.code)) {
        // The target stays the file it is and takes the content that the temporary file holds.
        Fd from{::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC)};
        Fd to{from.fd < 0 ? -1
                          : ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC)};
        if (to.fd < 0) {
            error = SysError{"open", errno};
        } else if (auto copied = copy_all(from.fd, to.fd); !copied) {
            error = copied.error();
        } else if (::close(to.release()) != 0) {
            error = SysError{"close", errno};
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
