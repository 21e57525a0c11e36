// Running the built program on an X display in tests: a copy with its console captured, its
// window found by title, and the colour the X server shows in it.
#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorelle::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::FileDescriptor;
using Clock = std::chrono::steady_clock;

// Runs a helper program to its end and returns its standard output ("" when it failed).
inline std::string run(const std::vector<std::string>& command) {
    auto child = ChildProcess::spawn(
        {.executable = command[0], .arguments = {command.begin() + 1, command.end()}});
    if (!child) return {};
    std::string out;
    FileDescriptor pipe = *child->take_stdout();
    char buffer[4096];
    while (auto n = pipe.read(buffer)) {
        if (*n == 0) break;
        out.append(buffer, *n);
    }
    auto status = child->wait();
    return status && status->code() == 0 ? out : std::string{};
}

// "🚀 Static server on http://127.0.0.1:PORT/?hasEmbeding=" + `embedding`.
inline bool is_start_line(std::string_view line, std::string_view embedding) {
    constexpr std::string_view head = "🚀 Static server on http://127.0.0.1:";
    if (!line.starts_with(head)) return false;
    line.remove_prefix(head.size());
    auto digits = line.find_first_not_of("0123456789");
    return digits > 0 && digits != std::string_view::npos &&
           line.substr(digits) == "/?hasEmbeding=" + std::string(embedding);
}

template <typename Fn>
bool eventually(Fn&& condition, std::chrono::milliseconds timeout = 15s) {
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// One running copy of the program, its output collected as it comes.
class Program {
public:
    Program(const fs::path& executable, const fs::path& working_directory) {
        auto child =
            ChildProcess::spawn({.executable = executable, .working_directory = working_directory});
        if (!child) throw std::runtime_error("cannot start: " + child.error().text());
        child_.emplace(std::move(*child));
        out_ = *child_->take_stdout();
        err_ = *child_->take_stderr();
    }
    ~Program() {
        if (child_ && child_->kill()) (void)child_->wait();
    }

    // Waits for a line of standard output that begins with `prefix`; returns it, or "".
    std::string wait_for_line(std::string_view prefix, std::chrono::milliseconds timeout = 15s) {
        std::string found;
        eventually(
            [&] {
                drain();
                std::size_t start = 0;
                for (std::size_t end; (end = stdout_.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                    std::string line = stdout_.substr(start, end - start);
                    if (line.starts_with(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    // The exit code once the program has ended, or nothing when it still runs at the deadline.
    // A program that a signal ended gives 128 + the signal, as one that exited with that code.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 15s) {
        eventually(
            [&] {
                drain();
                auto status = child_->try_wait();
                if (status && *status) status_ = **status;
                return status_.has_value();
            },
            timeout);
        drain();
        if (!status_) return std::nullopt;
        return status_->code();
    }

    // How the program ended, once `wait_for_exit` saw it.
    const std::optional<platform::ExitStatus>& exit_status() const { return status_; }

    int pid() const { return child_->pid(); }
    const std::string& stdout_text() const { return stdout_; }
    const std::string& stderr_text() const { return stderr_; }

private:
    void drain() {
        for (auto [fd, text] : {std::pair{&out_, &stdout_}, std::pair{&err_, &stderr_}}) {
            pollfd entry{fd->get(), POLLIN, 0};
            char buffer[4096];
            while (*fd && ::poll(&entry, 1, 0) > 0) {
                auto n = fd->read(buffer);
                if (!n || *n == 0) {
                    fd->close();
                    break;
                }
                text->append(buffer, *n);
            }
        }
    }

    std::optional<ChildProcess> child_;
    std::optional<platform::ExitStatus> status_;
    FileDescriptor out_, err_;
    std::string stdout_, stderr_;
};

// The program's visible top-level window, found by its title.
inline std::string window_of(const std::string& title) {
    std::string id;
    eventually([&] {
        std::string pattern = "^";
        for (char c : title)
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        id = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", pattern + "$"});
        id = id.substr(0, id.find('\n'));
        return !id.empty();
    });
    return id;
}

// "#RRGGBB" of one pixel of the window, as the X server shows it.
inline std::string pixel(const std::string& window) {
    std::string text =
        run({"/usr/bin/import", "-window", window, "-crop", "1x1+100+100", "-depth", "8", "txt:-"});
    auto hash = text.rfind('#'); // "0,0: (0,255,0)  #00FF00  lime"
    return hash == std::string::npos ? "" : text.substr(hash, 7);
}

inline bool shows(const std::string& window, const std::string& colour) {
    return eventually([&] { return pixel(window) == colour; });
}

} // namespace vantorelle::test_support
