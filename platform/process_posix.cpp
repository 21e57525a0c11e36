#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantorelle::platform {

namespace {

std::unexpected<SysError> last_error(const char* call) {
    return std::unexpected(SysError{call, errno});
}

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// Both ends close-on-exec, so that a program started meanwhile by another thread inherits
// neither; the child gets its end through dup2, which clears the flag on the copy.
std::expected<Pipe, SysError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_error("pipe2");
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed with the scope.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<std::size_t, SysError> FileDescriptor::read(std::span<char> buffer) const {
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error("read");
    }
}

bool ExitStatus::exited() const {
    return WIFEXITED(wait_status);
}

std::optional<int> ExitStatus::term_signal() const {
    if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
    return std::nullopt;
}

int ExitStatus::code() const {
    if (auto signal = term_signal()) return 128 + *signal;
    return WEXITSTATUS(wait_status);
}

std::expected<ChildProcess, SysError> ChildProcess::spawn(const ProcessSpawnOptions& options) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnActions spawn;
    if (int rc = posix_spawn_file_actions_adddup2(&spawn.actions, out->write_end.get(), 1))
        return std::unexpected(SysError{"posix_spawn_file_actions_adddup2", rc});
    if (int rc = posix_spawn_file_actions_adddup2(&spawn.actions, err->write_end.get(), 2))
        return std::unexpected(SysError{"posix_spawn_file_actions_adddup2", rc});
    // Nothing else of ours reaches the program: descriptors that other libraries of this process
    // opened without close-on-exec (and any opened by another thread in the moment before it
    // set the flag) are closed in the child whatever their flags.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3))
        return std::unexpected(SysError{"posix_spawn_file_actions_addclosefrom_np", rc});
    if (options.working_directory) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&spawn.actions,
                                                          options.working_directory->c_str()))
            return std::unexpected(SysError{"posix_spawn_file_actions_addchdir_np", rc});
    }

    // A program starts with the signal state of a fresh process, not ours: this process ignores
    // SIGXFSZ and blocks SIGPIPE in the threads that send files, and both survive an exec.
    sigset_t no_signals, our_signals;
    sigemptyset(&no_signals);
    sigemptyset(&our_signals);
    sigaddset(&our_signals, SIGPIPE);
    sigaddset(&our_signals, SIGXFSZ);
    if (int rc = posix_spawnattr_setsigmask(&spawn.attributes, &no_signals))
        return std::unexpected(SysError{"posix_spawnattr_setsigmask", rc});
    if (int rc = posix_spawnattr_setsigdefault(&spawn.attributes, &our_signals))
        return std::unexpected(SysError{"posix_spawnattr_setsigdefault", rc});
    if (int rc = posix_spawnattr_setflags(&spawn.attributes,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
        return std::unexpected(SysError{"posix_spawnattr_setflags", rc});

    std::string program = options.executable.string();
    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 2);
    argv.push_back(program.data());
    for (const std::string& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // glibc's posix_spawn reports a failed chdir or exec as its own result, so no error pipe
    // of our own is needed.
    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                               argv.data(), environ))
        return std::unexpected(SysError{"posix_spawn", rc});
    return ChildProcess(pid, std::move(out->read_end), std::move(err->read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

std::optional<FileDescriptor> ChildProcess::take_stdout() {
    if (!stdout_) return std::nullopt;
    return std::move(stdout_);
}

std::optional<FileDescriptor> ChildProcess::take_stderr() {
    if (!stderr_) return std::nullopt;
    return std::move(stderr_);
}

std::expected<void, SysError> ChildProcess::kill() {
    if (status_ || pid_ <= 0) return std::unexpected(SysError{"kill", ESRCH});
    // An ended but unreaped program is a zombie: the signal is accepted and changes nothing.
    if (::kill(pid_, SIGKILL) != 0) return last_error("kill");
    return {};
}

std::expected<ExitStatus, SysError> ChildProcess::wait() {
    if (status_) return *status_;
    int wait_status = 0;
    for (;;) {
        if (::waitpid(pid_, &wait_status, 0) == pid_) break;
        if (errno != EINTR) return last_error("waitpid");
    }
    status_ = ExitStatus{wait_status};
    return *status_;
}

std::expected<std::optional<ExitStatus>, SysError> ChildProcess::try_wait() {
    if (status_) return status_;
    int wait_status = 0;
    pid_t rc = ::waitpid(pid_, &wait_status, WNOHANG);
    if (rc < 0) return last_error("waitpid");
    if (rc == 0) return std::nullopt;
    status_ = ExitStatus{wait_status};
    return status_;
}

} // namespace vantorelle::platform
