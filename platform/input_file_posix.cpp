#include "platform/input_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vantorelle::platform {

namespace {

std::unexpected<SysError> last_error(const char* call) {
    return std::unexpected(SysError{call, errno});
}

// The first `size` bytes of `fd`, or fewer when it has shrunk; to its end when `size` is 0 (the
// kernel's own files report 0).
std::expected<std::string, SysError> read_whole(const FileDescriptor& fd, std::uint64_t size) {
    std::string bytes;
    if (size > 0) {
        bytes.resize_and_overwrite(static_cast<std::size_t>(size),
                                   [](char*, std::size_t n) { return n; });
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            auto n = fd.read_at({bytes.data() + filled, bytes.size() - filled}, filled);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            filled += *n;
        }
        bytes.resize(filled);
        return bytes;
    }
    for (;;) {
        char chunk[4096];
        auto n = fd.read_at(chunk, bytes.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return bytes;
        bytes.append(chunk, *n);
    }
}

// Opens without following the path twice: the metadata comes from the open descriptor.
std::expected<FileDescriptor, SysError> open_for_reading(const std::string& path, struct stat& st) {
    if (path.find('\0') != std::string::npos) return std::unexpected(SysError{"open", EINVAL});
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it changes nothing for a
    // regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return last_error("open");
    if (::fstat(fd.get(), &st) != 0) return last_error("fstat");
    return fd;
}

// The descriptors of the small files one thread has read, by path (see `open_or_read`).
class KeptFiles {
public:
    KeptFiles() = default;
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;

    // The descriptor kept for `path` when the file that `st` describes is the one kept, valid
    // until the next call; any other file there drops the kept one.
    const FileDescriptor* find(const std::string& path, const struct stat& st) {
        auto it = files_.find(path);
        if (it == files_.end()) return nullptr;
        Kept& kept = it->second;
        if (kept.device == st.st_dev && kept.inode == st.st_ino && kept.mode == st.st_mode &&
            kept.owner == st.st_uid && kept.group == st.st_gid) {
            kept.last_use = ++clock_;
            return &kept.fd;
        }
        files_.erase(it);
        return nullptr;
    }

    bool holds(const std::string& path) const { return files_.contains(path); }

    // Keeps `fd` for `path`; past the capacity, the least recently read file is let go.
    void keep(const std::string& path, FileDescriptor fd, const struct stat& st) {
        if (files_.size() >= capacity) {
            auto oldest = std::min_element(files_.begin(), files_.end(), [](auto& a, auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            files_.erase(oldest);
        }
        files_.insert_or_assign(path, Kept{std::move(fd), st.st_dev, st.st_ino, st.st_mode,
                                           st.st_uid, st.st_gid, ++clock_});
    }

    void forget(const std::string& path) { files_.erase(path); }

    bool empty() const { return files_.empty(); }

    void clear() { files_.clear(); }

private:
    // Enough for the scripts, styles and pictures of a page; few enough that the descriptors
    // of every thread stay a small part of what the process may open.
    static constexpr std::size_t capacity = 32;

    struct Kept {
        FileDescriptor fd;
        dev_t device;
        ino_t inode;
        mode_t mode;
        uid_t owner;
        gid_t group;
        std::uint64_t last_use;
    };
    std::unordered_map<std::string, Kept> files_;
    std::uint64_t clock_ = 0;
};

} // namespace

std::expected<InputFile, SysError> InputFile::open(const std::filesystem::path& path) {
    struct stat st {};
    auto fd = open_for_reading(path.native(), st);
    if (!fd) return std::unexpected(fd.error());
    return InputFile(std::move(*fd), static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode));
}

std::expected<std::size_t, SysError> InputFile::read_at(std::uint64_t offset, char* into,
                                                        std::size_t length) const {
    return fd_.read_at({into, length}, offset);
}

std::expected<std::string, SysError> InputFile::read_all() const {
    return read_whole(fd_, size_);
}

std::expected<std::size_t, SysError> InputFile::send_to(int socket, std::uint64_t offset,
                                                        std::size_t length) const {
    // sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, whose default
    // action ends the process. The signal is blocked in every thread that sends files, and one
    // that a send raised is taken back at once.
    const bool pipe_signal_blocked = block_pipe_signal();
    auto position = static_cast<off_t>(offset);
    ssize_t n;
    do {
        n = ::sendfile(socket, fd_.get(), &position, length);
    } while (n < 0 && errno == EINTR);
    const int code = n < 0 ? errno : 0;
    if (code == EPIPE && pipe_signal_blocked) take_back_pipe_signal();
    if (n < 0) return std::unexpected(SysError{"sendfile", code});
    return static_cast<std::size_t>(n);
}

std::expected<std::variant<std::string, InputFile>, SysError>
open_or_read(const std::string& name, std::uint64_t read_limit) {
    thread_local KeptFiles kept;
    struct stat st {};

    // A file read before: one stat tells whether the kept descriptor still reads it.
    if (kept.holds(name)) {
        if (::stat(name.c_str(), &st) == 0) {
            if (const FileDescriptor* fd = kept.find(name, st)) {
                if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= read_limit) {
                    auto bytes = read_whole(*fd, static_cast<std::uint64_t>(st.st_size));
                    if (!bytes) return std::unexpected(bytes.error());
                    return std::move(*bytes);
                }
            }
        }
        kept.forget(name); // gone, replaced or grown: opened afresh below
    }

    auto fd = open_for_reading(name, st);
    if (!fd && (fd.error().code == EMFILE || fd.error().code == ENFILE) && !kept.empty()) {
        kept.clear(); // our own kept files come after whatever needs a descriptor now
        fd = open_for_reading(name, st);
    }
    if (!fd) return std::unexpected(fd.error());
    InputFile file(std::move(*fd), static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode));
    if (!file.is_regular() || file.size() > read_limit) return file;
    auto bytes = file.read_all();
    if (!bytes) return std::unexpected(bytes.error());
    kept.keep(name, std::move(file.fd_), st);
    return std::move(*bytes);
}

} // namespace vantorelle::platform
