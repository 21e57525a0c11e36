#include "api/processes.hpp"
#include "platform/process.hpp"
#include "tests/platform/process_groups.hpp"
#include "tests/platform/temp_folder.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace vantorelle {
namespace {

using platform::ChildProcess;
using platform::FileDescriptor;
using platform::ProcessSpawnOptions;

std::string read_all(FileDescriptor fd) {
    std::string bytes;
    char buffer[512];
    for (;;) {
        auto n = fd.read(buffer);
        if (!n || *n == 0) return bytes;
        bytes.append(buffer, *n);
    }
}

ChildProcess spawn_or_fail(ProcessSpawnOptions options) {
    auto child = ChildProcess::spawn(options);
    if (!child) throw std::runtime_error("spawn failed: " + child.error().text());
    return std::move(*child);
}

using test::become_subreaper;
using test::group_members;
using test::killed_by_sigkill;
using test::reap_adopted;

// The pid was reaped: no process has it, not even a zombie. (Asked of the system without
// waitpid, which would reap it in the watcher's place.)
bool reaped(int pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

template <typename Fn>
bool eventually(Fn&& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        if (condition()) return true;
    return condition();
}

// The first line that `fd` gives, without waiting for its end: what a program left behind may
// hold the pipe open.
std::string first_line(const FileDescriptor& fd) {
    std::string line;
    char c = 0;
    while (fd.read({&c, 1}).value_or(0) == 1 && c != '\n')
        line += c;
    return line;
}

TEST(ChildProcess, PipesOutputPassesArgumentsAndWorkingDirectory) {
    const test::TempFolder dir;
    auto child = spawn_or_fail({
        .executable = "/bin/sh",
        .arguments = {"-c", R"(printf '%s|' "$0" "$1"; pwd; echo oops >&2; exit 3)", "a b", ""},
        .working_directory = dir.path(),
    });
    EXPECT_GT(child.pid(), 0);
    auto out = child.take_stdout();
    auto err = child.take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(child.take_stdout()); // taken once

    EXPECT_EQ(read_all(std::move(*out)), "a b||" + dir.path().string() + "\n");
    EXPECT_EQ(read_all(std::move(*err)), "oops\n");
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited());
    EXPECT_EQ(status->code(), 3);

    // The end is remembered. Nothing of its group is left, so a kill has nothing to do (and
    // sends nothing: the pid may belong to another program by now).
    auto again = child.try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->code(), 3);
    EXPECT_TRUE(child.kill());
    EXPECT_TRUE(reaped(child.pid()));
}

TEST(ChildProcess, LeadsItsOwnGroupAndIsReapedAsSoonAsItEnds) {
    auto sleeper = spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}});
    EXPECT_EQ(::getpgid(sleeper.pid()), sleeper.pid());
    EXPECT_NE(::getpgid(sleeper.pid()), ::getpgrp());
    ASSERT_TRUE(sleeper.kill());
    (void)sleeper.wait();

    // Nobody asks: it is reaped all the same, and its status waits for whoever asks later.
    auto quick = spawn_or_fail({.executable = "/bin/sh", .arguments = {"-c", "exit 4"}});
    EXPECT_TRUE(eventually([&] { return reaped(quick.pid()); }));
    auto status = quick.try_wait();
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->code(), 4);
    EXPECT_EQ(quick.wait()->code(), 4);
}

// A program that started another in the background: a kill ends both, whether the first still
// runs or has ended already, and its process group is empty afterwards.
TEST(ChildProcess, KillEndsWhatTheProgramLeftInItsGroup) {
    ASSERT_TRUE(become_subreaper());
    struct Case {
        const char* name;
        const char* script;
        bool ends_first;
    };
    const Case cases[] = {
        {"while it runs", "sleep 300 & echo $!; exec sleep 300", false},
        {"after it ended", "sleep 300 & echo $!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = spawn_or_fail({.executable = "/bin/sh", .arguments = {"-c", c.script}});
        const FileDescriptor out = *child.take_stdout();
        const int left = std::stoi(first_line(out));
        EXPECT_EQ(::getpgid(left), child.pid());
        if (c.ends_first) {
            EXPECT_EQ(child.wait()->code(), 0);
            EXPECT_EQ(::kill(left, 0), 0); // lives on
        }

        ASSERT_TRUE(child.kill());
        (void)child.wait();
        EXPECT_TRUE(killed_by_sigkill(reap_adopted(left)));
        EXPECT_EQ(group_members(child.pid()), std::vector<int>{});
        EXPECT_TRUE(child.kill()); // nothing left to end
    }
}

// What this process changes (SIGPIPE blocked in the threads that send files, SIGXFSZ ignored)
// does not reach a started program: it gets the mask and dispositions of a fresh process.
TEST(ChildProcess, StartsWithAFreshSignalState) {
    std::string status;
    std::thread([&] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous);
        auto child =
            spawn_or_fail({.executable = "/bin/sh",
                           .arguments = {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status"}});
        ::sigaction(SIGXFSZ, &previous, nullptr);
        status = read_all(std::move(*child.take_stdout()));
        (void)child.wait();
    }).join();
    EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
    // SIGXFSZ is signal 25: bit 24 of the ignored set, the seventh hex digit from the right.
    const std::size_t ignored = status.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << status;
    const std::string mask = status.substr(ignored + 8, 16);
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGXFSZ - 1)), 0u) << status;
}

TEST(ChildProcess, KillEndsARunningProgram) {
    auto child = spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}});
    auto running = child.try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);

    ASSERT_TRUE(child.kill());
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->term_signal(), SIGKILL);
    EXPECT_EQ(status->code(), 128 + SIGKILL);
}

TEST(ChildProcess, StartErrorsAreReported) {
    const test::TempFolder dir;
    auto plain = dir / "plain.txt";
    ASSERT_TRUE(platform::write_file(plain, "not a program"));

    struct Case {
        const char* name;
        ProcessSpawnOptions options;
        int error;
    };
    const Case cases[] = {
        {"missing program", {.executable = dir / "absent"}, ENOENT},
        {"a folder", {.executable = dir.path()}, EACCES},
        {"not executable", {.executable = plain}, EACCES},
        {"bad working folder",
         {.executable = "/bin/true", .working_directory = dir / "absent"},
         ENOENT},
        // The system would read each only up to the NUL, and start something else.
        {"NUL in the program", {.executable = std::string("/bin/true\0x", 11)}, EINVAL},
        {"NUL in an argument",
         {.executable = "/bin/true", .arguments = {"a", std::string("b\0c", 3)}},
         EINVAL},
        {"NUL in the working folder",
         {.executable = "/bin/true", .working_directory = std::string("/tmp\0x", 6)},
         EINVAL},
    };
    for (const Case& c : cases) {
        auto child = ChildProcess::spawn(c.options);
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error().code, c.error) << c.name << ": " << child.error().text();
    }
}

std::shared_ptr<ProcessRecord> add_record(AppState& state, std::optional<ChildProcess> child) {
    auto record = std::make_shared<ProcessRecord>();
    if (child) {
        record->pid = static_cast<std::uint32_t>(child->pid());
        record->group = child->group();
    }
    record->child = std::move(child);
    state.processes->insert_or_assign(state.next_process_id->fetch_add(1), record);
    return record;
}

TEST(StopAllProcesses, KillsAndReapsEveryRunningProgramOnce) {
    AppState state = AppState::make("code", "executable", ".", nullptr);
    auto first =
        add_record(state, spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}}));
    auto second =
        add_record(state, spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}}));
    auto ended = add_record(state, std::nullopt);
    ended->exit_code = 3;

    stop_all_processes(state);
    for (const auto& record : {first, second}) {
        EXPECT_FALSE(record->child);
        EXPECT_EQ(record->exit_code, -1);
        EXPECT_TRUE(reaped(static_cast<int>(*record->pid)));
    }
    EXPECT_EQ(ended->exit_code, 3);

    // A second pass (close request, then exit request) finds nothing left to do.
    stop_all_processes(state);
    EXPECT_EQ(first->exit_code, -1);
    EXPECT_EQ(ended->exit_code, 3);
    EXPECT_EQ(state.processes->size(), 3u);
}

TEST(StopAllProcesses, ProgramThatEndedUnseenIsMarkedKilled) {
    AppState state = AppState::make("code", "executable", ".", nullptr);
    auto record = add_record(state, spawn_or_fail({.executable = "/bin/true"}));
    // Reaped as it ended, but no poll saw the end: the stop counts it as killed.
    ASSERT_TRUE(eventually([&] { return reaped(static_cast<int>(*record->pid)); }));
    stop_all_processes(state);
    EXPECT_EQ(record->exit_code, -1);
    EXPECT_FALSE(record->child);
}

TEST(StopAllProcesses, EndsWhatProgramsWhoseEndWasSeenLeftBehind) {
    ASSERT_TRUE(become_subreaper());
    AppState state = AppState::make("code", "executable", ".", nullptr);
    auto child =
        spawn_or_fail({.executable = "/bin/sh", .arguments = {"-c", "sleep 300 & echo $!"}});
    const FileDescriptor out = *child.take_stdout();
    const int left = std::stoi(first_line(out));
    auto record = add_record(state, std::move(child));
    // A poll saw the end: the record is final, with the real exit code.
    ASSERT_EQ(record->child->wait()->code(), 0);
    record->child.reset();
    record->exit_code = 0;

    stop_all_processes(state);
    EXPECT_TRUE(killed_by_sigkill(reap_adopted(left)));
    EXPECT_EQ(record->exit_code, 0);
}

} // namespace
} // namespace vantorelle
