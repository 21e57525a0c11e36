#include "platform/replacement_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantorelle::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<SysError> last_error(const char* call) {
    return std::unexpected(SysError{call, errno});
}

// Opening an existing target for writing, without truncating it, tells whether the system lets
// us write it; a missing target is fine, it is about to be created. O_NONBLOCK keeps a FIFO
// from holding us up.
std::expected<void, SysError> check_writable(const fs::path& target) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return last_error("open");
    }
    ::close(fd);
    return {};
}

} // namespace

std::expected<SourceFile, SysError> SourceFile::open(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(SysError{"open", EINVAL});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error("open");
    return SourceFile(fd);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<ReplacementFile, SysError> ReplacementFile::create(const fs::path& target,
                                                                 fs::perms mode) {
    if (target.native().find('\0') != std::string::npos)
        return std::unexpected(SysError{"open", EINVAL});
    fs::path file = target;
    // The rename would replace a link itself; the file it names is the one to replace.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) file = std::move(resolved);
    }
    if (auto writable = check_writable(file); !writable) return std::unexpected(writable.error());

    // Hidden and named after the target, so that one left behind by a crash says what it was.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + file.filename().native().substr(0, 200))).native();
    pattern += ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return last_error("mkostemp");
    ReplacementFile replacement(fd, fs::path(pattern), std::move(file));
    // mkostemp creates the file 0600; the new file gets the asked bits whatever the umask.
    if (::fchmod(fd, static_cast<mode_t>(mode & fs::perms::mask)) != 0) return last_error("fchmod");
    return replacement;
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
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error("write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, SysError> ReplacementFile::append(const SourceFile& source) {
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(source.fd_, &offset, fd_, nullptr, 1 << 30, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // Not between these two files (another file system, an old kernel): copy it ourselves.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        return last_error("copy_file_range");
    }
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::pread(source.fd_, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error("pread");
        }
        if (n == 0) return {};
        if (auto written = write({buffer.data(), static_cast<std::size_t>(n)}); !written)
            return written;
        offset += n;
    }
}

std::expected<void, SysError> ReplacementFile::commit() {
    // No fsync: the promise is about failures of the writer, not about a crash of the machine,
    // and flushing a large file to disk would cost more than writing it.
    const char* call = "close";
    if (::close(std::exchange(fd_, -1)) != 0 ||
        (call = "rename", ::rename(temporary_.c_str(), target_.c_str()) != 0)) {
        const int code = errno;
        discard();
        return std::unexpected(SysError{call, code});
    }
    temporary_.clear();
    return {};
}

} // namespace vantorelle::platform
