// A test step run as a user to whom permissions apply. CI runs the tests as root, for whom no
// permission bit holds, so such a step runs in a child process which, under root, first drops to
// the unprivileged uid and gid 65534; its result comes back as text. What the step reaches must
// be reachable by that user: a fresh temporary folder is (0755 under /tmp), and a file the user
// must own is given to unprivileged_uid() and unprivileged_gid().
#pragma once

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vantorelle::test {

inline bool as_root() {
    return ::geteuid() == 0;
}

// The user such a step runs as: 65534 under root, else whoever runs the tests.
inline uid_t unprivileged_uid() {
    return as_root() ? 65534 : ::getuid();
}
inline gid_t unprivileged_gid() {
    return as_root() ? 65534 : ::getgid();
}

// Runs `step` in a child process as unprivileged_uid() and returns the text it returned. The child
// has ten seconds: a step that waits for ever (a FIFO opened for a reader that never comes) fails
// instead of holding up the tests. Assertions made inside the step are lost with the child:
// check what it returns.
inline std::string as_unprivileged(const std::function<std::string()>& step) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const uid_t uid = unprivileged_uid();
    const gid_t gid = unprivileged_gid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        if (as_root() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(3);
        const std::string out = step();
        const bool sent =
            ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
}

} // namespace vantorelle::test
