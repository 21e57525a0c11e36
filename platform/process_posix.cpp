#include "platform/process.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace vantorelle::platform {

// The end of one program, as the watcher saw it. `pid` is also the id of the program's process
// group. Guarded by `mutex`, which the watcher holds from the reap to the look at the group, so
// that a kill never falls between the two.
struct ChildEnd {
    explicit ChildEnd(pid_t pid) : pid(pid) {}

    const pid_t pid;
    std::mutex mutex;
    std::condition_variable reaped_signal;
    std::optional<ExitStatus> status; // set once the program was reaped
    // Whether processes of the group may have outlived the program. Cleared once the group is
    // known to be empty: its id is then free for the system to give to another process.
    bool group_may_live = true;

    // Reaps the ended program and keeps its status.
    void reap();
    // SIGKILL to the group, unless it is known to be empty.
    std::expected<void, SysError> kill_group();
};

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

// NB: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link
// against it; the system call is the same.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool holds_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// The watcher: one thread for every program that this process starts. It waits on a pidfd per
// running program and reaps each program the moment it ends, so that none stays a zombie until
// somebody asks; its status stays in its ChildEnd. A pidfd names its process and no other, so
// waiting on it is safe whatever else reaps or reuses pids. (A thread per program would do as
// well, at the cost of a stack per running program.)
//
// Never destroyed: the thread runs for the life of the process, and may still wait while the
// process exits.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* const reaper = new Reaper;
        return *reaper;
    }

    // Watches `pidfd` until the program that it names ends, then reaps it and closes `pidfd`.
    std::expected<void, SysError> watch(FileDescriptor pidfd, std::shared_ptr<ChildEnd> end) {
        std::lock_guard lock(mutex_);
        if (!poller_) {
            FileDescriptor poller(::epoll_create1(EPOLL_CLOEXEC));
            if (!poller) return last_error("epoll_create1");
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error& e) {
                return std::unexpected(SysError{"pthread_create", e.code().value()});
            }
            poller_ = std::move(poller);
        }
        const int fd = pidfd.get();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        // Known before it can be reported: the thread looks it up under the same lock.
        watched_.emplace(fd, Watched{std::move(pidfd), std::move(end)});
        if (::epoll_ctl(poller_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            auto error = last_error("epoll_ctl");
            watched_.erase(fd);
            return error;
        }
        return {};
    }

private:
    struct Watched {
        FileDescriptor pidfd;
        std::shared_ptr<ChildEnd> end;
    };

    Reaper() = default;

    void run() {
        int poller = -1;
        {
            std::lock_guard lock(mutex_);
            poller = poller_.get(); // set before the first watch returns, never changed
        }
        std::array<epoll_event, 32> events{};
        for (;;) {
            const int n = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                Watched ended;
                {
                    std::lock_guard lock(mutex_);
                    auto found = watched_.find(events[i].data.fd);
                    if (found == watched_.end()) continue;
                    ended = std::move(found->second);
                    watched_.erase(found);
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, ended.pidfd.get(), nullptr);
                }
                ended.end->reap();
            } // epoll_wait fails only on EINTR here: the loop simply waits again
        }
    }

    std::mutex mutex_;
    FileDescriptor poller_;
    std::unordered_map<int, Watched> watched_; // by pidfd
};

} // namespace

void ChildEnd::reap() {
    std::lock_guard lock(mutex);
    // The pidfd reported the end, so the program is a zombie now and the wait does not block.
    int wait_status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &wait_status, 0);
    } while (rc < 0 && errno == EINTR);
    // ECHILD only when something else of this process reaped it: its status is lost then.
    if (rc < 0) wait_status = 0;
    status = ExitStatus{wait_status};
    // Whatever of the group lives on now holds the group's id, so that no other process can be
    // given it; with nothing left, the id is free from here on and must not be signalled again.
    group_may_live = ::kill(-pid, 0) == 0 || errno == EPERM;
    reaped_signal.notify_all();
}

std::expected<void, SysError> ChildEnd::kill_group() {
    std::lock_guard lock(mutex);
    if (status) {
        if (!group_may_live) return {};
        // The program was reaped, so a process that bears its pid now is a newcomer: it could
        // only be given that pid once the whole group had gone. (The group's last process could
        // still end, and its id be given away, between this look and the kill below; pids are
        // handed out in turn, so that needs the whole pid range used up in that moment.)
        if (::kill(pid, 0) == 0 || errno == EPERM) {
            group_may_live = false;
            return {};
        }
    }
    if (::kill(-pid, SIGKILL) != 0) {
        if (errno != ESRCH) return last_error("kill");
        if (status) group_may_live = false;
    }
    return {};
}

std::expected<void, SysError> ProcessGroup::kill() const {
    if (!end_) return std::unexpected(SysError{"kill", ESRCH});
    return end_->kill_group();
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
    // The system takes each of these as a C string, which would end at the NUL: the program
    // would get another argument or file than the one asked for.
    bool cut = holds_nul(options.executable.native()) ||
               (options.working_directory && holds_nul(options.working_directory->native()));
    for (const std::string& argument : options.arguments)
        cut = cut || holds_nul(argument);
    if (cut) return std::unexpected(SysError{"posix_spawn", EINVAL});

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
    // A process group of its own (its id is the program's pid), so that what the program starts
    // can be ended with it, also once the program itself has ended.
    if (int rc = posix_spawnattr_setpgroup(&spawn.attributes, 0))
        return std::unexpected(SysError{"posix_spawnattr_setpgroup", rc});
    if (int rc = posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK |
                                                                 POSIX_SPAWN_SETSIGDEF |
                                                                 POSIX_SPAWN_SETPGROUP))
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

    // Nothing else reaps it, so the pid names this program until the watcher has reaped it.
    auto end = std::make_shared<ChildEnd>(pid);
    FileDescriptor pidfd(pidfd_open(pid));
    auto watched = pidfd ? Reaper::instance().watch(std::move(pidfd), end)
                         : std::expected<void, SysError>(last_error("pidfd_open"));
    if (!watched) {
        // Unwatched it would end as a zombie: the start fails instead, as it does when the
        // descriptors run out before the pipes are made.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(watched.error());
    }
    return ChildProcess(pid, std::move(end), std::move(out->read_end), std::move(err->read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), end_(std::move(other.end_)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        end_ = std::move(other.end_);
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
    return group().kill();
}

std::expected<ExitStatus, SysError> ChildProcess::wait() {
    if (!end_) return std::unexpected(SysError{"waitpid", ECHILD});
    std::unique_lock lock(end_->mutex);
    end_->reaped_signal.wait(lock, [&] { return end_->status.has_value(); });
    return *end_->status;
}

std::expected<std::optional<ExitStatus>, SysError> ChildProcess::try_wait() {
    if (!end_) return std::unexpected(SysError{"waitpid", ECHILD});
    std::lock_guard lock(end_->mutex);
    return end_->status;
}

} // namespace vantorelle::platform
