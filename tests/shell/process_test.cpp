/*
 * Drives ChildProcess through real programs (sh, sleep, true) and checks what it reports: output
 * and error pipes, arguments and working folder, exit codes and kill signals, the refusals of
 * spawn, and the signal state a started program gets. It then runs stop_all_processes on an
 * AppState whose registry it fills itself with add_record, using records that carry a pid and an
 * optional ChildProcess. Every start goes through spawn_or_fail, so a failed start ends the test
 * with the system's message. reaped and is_zombie look at a pid from outside, through waitpid and
 * /proc.
 */
#include "api/processes.hpp"
#include "platform/process.hpp"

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

// A zero-byte read (end of file) and a failed read both end the loop and return what was gathered,
// so a read error shows up only as a shorter text in the comparison that follows.
std::string read_all(FileDescriptor fd) {
    std::string bytes;
    char buffer[512];
    for (;;) {
        auto n = fd.read(buffer);
        if (!n || *n == 0) return bytes;
        bytes.append(buffer, *n);
    }
}

// A failed start becomes an exception, which gtest reports as a failure of the running test; on
// success the ChildProcess is moved out of the expected.
ChildProcess spawn_or_fail(ProcessSpawnOptions options) {
    auto child = ChildProcess::spawn(options);
    if (!child) throw std::runtime_error("spawn failed: " + child.error().text());
    return std::move(*child);
}

// The pid was reaped: it is no child of ours any more, not even a zombie.
bool reaped(int pid) {
    // WNOHANG keeps this from blocking; -1 with ECHILD means the pid is neither running nor an
    // unreaped child. If the pid has ended but was not yet collected, this call collects it itself
    // and returns the pid, so the answer is false that one time.
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ChildProcess, PipesOutputPassesArgumentsAndWorkingDirectory) {
    // The system's temporary folder is only used as the working folder whose path pwd must print.
    auto dir = std::filesystem::temp_directory_path();
    // The -c script sees "a b" as $0 and the empty string as $1, so printf writes "a b|" then "|"
    // before pwd's line: with dir /tmp the output is "a b||/tmp\n". The empty argument shows it is
    // passed on, not dropped.
    auto child = spawn_or_fail({
        .executable = "/bin/sh",
        .arguments = {"-c", R"(printf '%s|' "$0" "$1"; pwd; echo oops >&2; exit 3)", "a b", ""},
        .working_directory = dir,
    });
    EXPECT_GT(child.pid(), 0);
    auto out = child.take_stdout();
    auto err = child.take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(child.take_stdout()); // taken once

    EXPECT_EQ(read_all(std::move(*out)), "a b||" + dir.string() + "\n");
    EXPECT_EQ(read_all(std::move(*err)), "oops\n");
    // Both pipes are drained before waiting, so the shell is never left blocked on a pipe that
    // nobody reads while this waits.
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited());
    EXPECT_EQ(status->code(), 3);

    // The end is remembered; the pid may be reused now, so no signal goes out any more.
    auto again = child.try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->code(), 3);
    // The refusal is an error value carrying ESRCH, the code the system gives for a process that
    // no longer exists.
    EXPECT_EQ(child.kill().error().code, ESRCH);
    // The wait above already collected it, so waitpid finds no such child.
    EXPECT_TRUE(reaped(child.pid()));
}

// What this process changes (SIGPIPE blocked in the threads that send files, SIGXFSZ ignored)
// does not reach a started program: it gets the mask and dispositions of a fresh process.
TEST(ChildProcess, StartsWithAFreshSignalState) {
    std::string status;
    // A thread of its own keeps the blocked SIGPIPE in that thread's mask only, and the spawn
    // happens from the thread that carries it; join makes status visible afterwards.
    std::thread([&] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous);
        // SIGXFSZ is ignored for the whole process only around the spawn; the old disposition goes
        // back right after, so later tests do not inherit it.
        auto child =
            spawn_or_fail({.executable = "/bin/sh",
                           .arguments = {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status"}});
        ::sigaction(SIGXFSZ, &previous, nullptr);
        status = read_all(std::move(*child.take_stdout()));
        (void)child.wait();
    }).join();
    // An all-zero SigBlk line means the child blocks no signal, SIGPIPE included.
    EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
    // SIGXFSZ is signal 25: bit 24 of the ignored set, the seventh hex digit from the right.
    const std::size_t ignored = status.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << status;
    // The 16 hex digits after the 8-character "SigIgn:\t" label hold the ignored set; a value of
    // 1000000 would mean bit 24, SIGXFSZ, was still ignored.
    const std::string mask = status.substr(ignored + 8, 16);
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGXFSZ - 1)), 0u) << status;
}

TEST(ChildProcess, KillEndsARunningProgram) {
    auto child = spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}});
    // The outer value says the query worked; the inner empty optional says no end was seen yet.
    auto running = child.try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);

    ASSERT_TRUE(child.kill());
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->term_signal(), SIGKILL);
    // code() maps a death by signal to 128 plus the signal number, as shells do: SIGKILL, 9, gives
    // 137.
    EXPECT_EQ(status->code(), 128 + SIGKILL);
}

TEST(ChildProcess, StartErrorsAreReported) {
    // A fixed folder name, so every run uses the same one; create_directories accepts it if it
    // already exists.
    auto dir = std::filesystem::temp_directory_path() / "vantorelle-spawn-errors";
    std::filesystem::create_directories(dir);
    auto plain = dir / "plain.txt";
    ASSERT_TRUE(platform::write_file(plain, "not a program"));

    struct Case {
        const char* name;
        ProcessSpawnOptions options;
        int error;
    };
    const Case cases[] = {
        {"missing program", {.executable = dir / "absent"}, ENOENT},
        {"a folder", {.executable = dir}, EACCES},
        {"not executable", {.executable = plain}, EACCES},
        {"bad working folder",
         {.executable = "/bin/true", .working_directory = dir / "absent"},
         ENOENT},
    };
    // Each case must fail; only the system code is compared, and the message text just explains a
    // mismatch.
    for (const Case& c : cases) {
        auto child = ChildProcess::spawn(c.options);
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error().code, c.error) << c.name << ": " << child.error().text();
    }
    std::filesystem::remove_all(dir);
}

// The pid is read before the child is moved into the record. Ids come from fetch_add on
// next_process_id, so each call adds a new key; a record made from nullopt has no pid.
std::shared_ptr<ProcessRecord> add_record(AppState& state, std::optional<ChildProcess> child) {
    auto record = std::make_shared<ProcessRecord>();
    if (child) record->pid = static_cast<std::uint32_t>(child->pid());
    record->child = std::move(child);
    state.processes->insert_or_assign(state.next_process_id->fetch_add(1), record);
    return record;
}

// The name in parentheses may itself hold ')' or spaces, so the last ')' is searched and the state
// letter is expected two characters after it: "42 (true) Z 1" matches ") Z". A pid without a stat
// file counts as no zombie.
bool is_zombie(int pid) {
    auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto end_of_name = stat->rfind(')'); // the state follows the parenthesised name
    return end_of_name != std::string::npos && stat->compare(end_of_name, 3, ") Z") == 0;
}

TEST(StopAllProcesses, KillsAndReapsEveryRunningProgramOnce) {
    AppState state = AppState::make("code", "executable", ".", nullptr);
    auto first =
        add_record(state, spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}}));
    auto second =
        add_record(state, spawn_or_fail({.executable = "/bin/sleep", .arguments = {"30"}}));
    // No child with an exit code set is a program whose end was already seen; the stop must leave
    // its code alone.
    auto ended = add_record(state, std::nullopt);
    ended->exit_code = 3;

    stop_all_processes(state);
    // -1 is what the stop writes for a program it ended; the pid being reaped shows the stop also
    // waited for it.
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
    // Stopping removes no record: three were added and three remain.
    EXPECT_EQ(state.processes->size(), 3u);
}

TEST(StopAllProcesses, ProgramThatEndedUnseenIsMarkedKilled) {
    AppState state = AppState::make("code", "executable", ".", nullptr);
    auto record = add_record(state, spawn_or_fail({.executable = "/bin/true"}));
    // Let it end without anyone reaping it: it stays a zombie until the stop.
    while (!is_zombie(static_cast<int>(*record->pid)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The zombie's end was never polled, so the stop records -1 instead of true's real exit code
    // 0, and collects it.
    stop_all_processes(state);
    EXPECT_EQ(record->exit_code, -1);
    EXPECT_TRUE(reaped(static_cast<int>(*record->pid)));
}

} // namespace
} // namespace vantorelle
