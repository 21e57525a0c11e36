#include "platform/file_descriptor.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace vantorelle::platform {
namespace {

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << error_text(errno);
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// The descriptor is closed exactly once, by its last owner, and never by one it was moved or
// released from.
TEST(FileDescriptor, ClosesOnceByItsLastOwner) {
    Pipe pipe = make_pipe();
    const int fd = pipe.read_end.get();
    {
        FileDescriptor moved_from = std::move(pipe.read_end);
        EXPECT_FALSE(pipe.read_end);
        FileDescriptor owner = std::move(moved_from);
        EXPECT_EQ(owner.get(), fd);
        pipe.read_end = std::move(owner);
    }
    EXPECT_TRUE(is_open(fd)) << "a moved-from owner closed the descriptor";

    // Assigning over an owner closes what it held.
    const int other = pipe.write_end.get();
    pipe.write_end = std::move(pipe.read_end);
    EXPECT_FALSE(is_open(other));
    EXPECT_TRUE(is_open(fd));

    const int released = pipe.write_end.release();
    EXPECT_EQ(released, fd);
    EXPECT_FALSE(pipe.write_end);
    EXPECT_TRUE(is_open(fd)) << "a released owner closed the descriptor";

    FileDescriptor owner(released);
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(is_open(fd));
    auto again = owner.close();
    ASSERT_FALSE(again) << "a second close must not reach the system";
    EXPECT_STREQ(again.error().call, "close");
    EXPECT_EQ(again.error().code, EBADF);
}

extern "C" void on_interruption(int) {}

// A blocking write into a pipe that a slow reader drains, and a read waiting on an empty pipe,
// both interrupted again and again by a signal without SA_RESTART: the writes come back short
// (part written) or with EINTR (nothing written), the reads with EINTR. Every byte must arrive
// once and in order.
TEST(FileDescriptor, WriteAllAndReadSurviveInterruptionsAndShortWrites) {
    struct sigaction action {};
    action.sa_handler = on_interruption;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::string sent(4 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 4093);

    Pipe pipe = make_pipe();
    std::atomic<bool> done = false;
    std::string received;
    std::expected<std::size_t, SysError> last_read = 0;
    std::thread reader([&] {
        char chunk[16 * 1024];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            last_read = pipe.read_end.read(chunk);
            if (!last_read || *last_read == 0) return;
            received.append(chunk, *last_read);
        }
    });
    const pthread_t writer = ::pthread_self();
    const pthread_t reading = reader.native_handle();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGUSR1);
            ::pthread_kill(reading, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    auto written = pipe.write_end.write_all(sent);
    // The reader, having drained the pipe, is interrupted a while longer as it waits for more.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    interrupter.join();
    pipe.write_end = {};
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(written) << written.error().describe();
    ASSERT_TRUE(last_read) << last_read.error().describe();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or out of order";
}

} // namespace
} // namespace vantorelle::platform
