// Child processes: start a program with its standard output and standard error piped back to
// us, poll or wait for its end, kill it with its process group. The POSIX implementation is
// process_posix.cpp.
#pragma once

#include "platform/file_descriptor.hpp"
#include "platform/system.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorelle::platform {

struct ProcessSpawnOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments = {}; // after the program name, one element per argument
    std::optional<std::filesystem::path> working_directory = {};
    // Standard input is inherited, the environment too; no other descriptor is.
};

// How a program ended: its exit code, or the signal that killed it.
struct ExitStatus {
    int wait_status = 0;

    bool exited() const;
    std::optional<int> term_signal() const;
    // The exit code; a program killed by signal N reports 128 + N, as shells do.
    int code() const;
};

// What is known of one started program's end, shared by its handles and the watcher that reaps
// it (process_posix.cpp).
struct ChildEnd;

// The process group that a started program leads: the program itself and whatever it started
// that stayed in its group, also after the program has ended. Copies share one group.
// Thread-safe.
class ProcessGroup {
public:
    // SIGKILL to every process of the group, the program included while it runs (an ended but
    // unreaped program counts as running). Succeeds when nothing of the group is left; fails
    // only when the system refused the signal to every process of the group.
    std::expected<void, SysError> kill() const;

private:
    friend class ChildProcess;
    explicit ProcessGroup(std::shared_ptr<ChildEnd> end) : end_(std::move(end)) {}

    std::shared_ptr<ChildEnd> end_;
};

// A started program. It leads a process group of its own, so that what it starts in turn ends
// with it when it is killed. One watcher thread for the whole process reaps every program as
// soon as it ends and keeps its status, so that an ended program never stays a zombie, whether
// or not anybody asks for its end.
//
// Moving transfers it; the last owner closes any pipe end still held, but neither kills nor
// waits: whoever owns the handle decides when the program ends.
class ChildProcess {
public:
    // Starts the program with standard output and standard error each on a new pipe. A program
    // that cannot be executed (missing, not executable, a folder), a working directory that
    // cannot be entered and a path or argument holding a NUL character (which the system's
    // calls would cut there) are reported here as the start's error.
    static std::expected<ChildProcess, SysError> spawn(const ProcessSpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    int pid() const { return pid_; }
    // The program's process group, which may outlive the program and this handle.
    ProcessGroup group() const { return ProcessGroup(end_); }

    // The reading ends of the pipes; each can be taken once.
    std::optional<FileDescriptor> take_stdout();
    std::optional<FileDescriptor> take_stderr();

    // `group().kill()`: SIGKILL to the program and the rest of its group.
    std::expected<void, SysError> kill();
    // Blocks until the program has ended and was reaped; after that it answers at once.
    std::expected<ExitStatus, SysError> wait();
    // The status once the program has ended and was reaped, nothing before; never blocks.
    std::expected<std::optional<ExitStatus>, SysError> try_wait();

private:
    ChildProcess(int pid, std::shared_ptr<ChildEnd> end, FileDescriptor out, FileDescriptor err)
        : pid_(pid), end_(std::move(end)), stdout_(std::move(out)), stderr_(std::move(err)) {}

    int pid_ = -1;
    std::shared_ptr<ChildEnd> end_; // null once moved from
    FileDescriptor stdout_;
    FileDescriptor stderr_;
};

} // namespace vantorelle::platform
