// Watching the process group of a started program from a test: who is still in it, and how the
// programs that it left behind ended. The test process makes itself a subreaper, so that such a
// program becomes its child once its parent has gone: it then stays to be seen (as a zombie)
// until the test reaps it, however it ended.
#pragma once

#include "platform/system.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vantorelle::test {

inline bool become_subreaper() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// The processes whose process group is `group`, zombies included.
inline std::vector<int> group_members(int group) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = platform::read_file(entry.path() / "stat"); // "pid (comm) state ppid pgrp"
        if (!stat) continue;
        const auto close = stat->rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat->substr(close + 2));
        std::string state;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group) pids.push_back(std::stoi(pid));
    }
    return pids;
}

// The wait status of `pid`, a program left behind that became this process's child, once it
// has ended (it is reaped then); nothing when it still runs after `timeout`. Only for processes
// that nothing else in this process waits for.
inline std::optional<int>
reap_adopted(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // ECHILD until its parent has gone and it was handed to this process.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline bool killed_by_sigkill(std::optional<int> status) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

} // namespace vantorelle::test
