// Child processes: start a program with its standard output and standard error piped back to
// us, poll or wait for its end, kill it. The POSIX implementation is process_posix.cpp.
#pragma once

#include "platform/system.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorelle::platform {

// An owned file descriptor, closed when the owner goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close();

    // Reads at most `buffer.size()` bytes; 0 at end of file. Retries on EINTR.
    std::expected<std::size_t, SysError> read(std::span<char> buffer) const;

private:
    int fd_ = -1;
};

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

// A started program. Moving transfers it; the last owner closes any pipe end still held, but
// neither kills nor waits: whoever owns the handle decides when the program ends.
class ChildProcess {
public:
    // Starts the program with standard output and standard error each on a new pipe. A program
    // that cannot be executed (missing, not executable, a folder) and a working directory that
    // cannot be entered are reported here as the start's error.
    static std::expected<ChildProcess, SysError> spawn(const ProcessSpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    int pid() const { return pid_; }

    // The reading ends of the pipes; each can be taken once.
    std::optional<FileDescriptor> take_stdout();
    std::optional<FileDescriptor> take_stderr();

    // SIGKILL. Once the end was seen (by wait or try_wait) the pid may belong to another
    // program, so the kill is refused with ESRCH instead of being sent.
    std::expected<void, SysError> kill();
    // Blocks until the program ends; after the end was seen it answers at once.
    std::expected<ExitStatus, SysError> wait();
    // The status when the program has ended, nothing while it runs; never blocks.
    std::expected<std::optional<ExitStatus>, SysError> try_wait();

private:
    ChildProcess(int pid, FileDescriptor out, FileDescriptor err)
        : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

    int pid_ = -1;
    std::optional<ExitStatus> status_; // set once the program was reaped
    FileDescriptor stdout_;
    FileDescriptor stderr_;
};

} // namespace vantorelle::platform
