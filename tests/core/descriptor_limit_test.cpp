// A server that runs out of descriptors: it runs in a child process of its own with a low limit,
// while this process holds idle keep-alive connections to it. A program of its own, so that
// the process has a single thread when it forks.
#include "core/log_failure.hpp"
#include "core/runtime.hpp"
#include "core/server.hpp"
#include "src/routes.hpp"
#include "src/static_server.hpp"
#include "tests/src/support.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vantorelle {
namespace {

using namespace test;

// A connection that sent one request and read its whole answer (or not, within `wait`).
struct Held {
    int fd = -1;
    bool answered = false;
};

Held connect_and_ask(std::uint16_t port, std::chrono::milliseconds wait) {
    Held held{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (held.fd < 0 || ::connect(held.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return held;
    const std::string request =
        "GET /x.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(held.fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return held;
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!got.ends_with("\r\n\r\nx")) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{held.fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1)
            return held;
        char buffer[512];
        const ssize_t n = ::recv(held.fd, buffer, sizeof buffer, 0);
        if (n <= 0) return held;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    held.answered = got.starts_with("HTTP/1.1 200");
    return held;
}

TEST(DescriptorLimit, NewClientsAreAnsweredWhileIdleConnectionsFillTheLimit) {
    TempFolder code;
    code.write("x.txt", "x");
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1024), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const std::uint16_t port = ntohs(at.sin_port);

    constexpr rlim_t limit = 160;
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        const rlimit low{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(3);
        {
            Runtime runtime(2);
            tcp::acceptor acceptor(runtime.io(), tcp::v4(), listener);
            net::co_spawn(
                runtime.io(),
                run_static_server(std::move(acceptor), build_router(state_for(code.path()))),
                LogFailure{"static server"});
            ::pause();
        }
        ::_exit(0);
    }
    ::close(listener);

    // Twice as many keep-alive connections as the server may open, each idle once answered.
    std::vector<Held> held;
    std::size_t unanswered = 0;
    for (rlim_t i = 0; i < 2 * limit; ++i) {
        held.push_back(connect_and_ask(port, std::chrono::seconds(2)));
        if (!held.back().answered && ++unanswered == 3) break;
    }
    EXPECT_EQ(unanswered, 0u);
    // And a new client is still answered within a second.
    Held last = connect_and_ask(port, std::chrono::seconds(1));
    EXPECT_TRUE(last.answered);

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    for (const Held& h : held)
        ::close(h.fd);
    ::close(last.fd);
}

} // namespace
} // namespace vantorelle
