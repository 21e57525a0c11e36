// Throughput of the output capture of started programs: a child writes a GiB to its standard
// output, drained by the capture threads into a record, against the same child piped to
// `cat > /dev/null`. The child is this program itself, run with --write BYTES.
#include "api/processes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantorelle;
using Clock = std::chrono::steady_clock;

namespace {

int write_bytes(std::uint64_t count) {
    std::string block(64 * 1024, 'x');
    while (count > 0) {
        const std::size_t n = std::min<std::uint64_t>(block.size(), count);
        ssize_t written = ::write(1, block.data(), n);
        if (written < 0) return 1;
        count -= static_cast<std::uint64_t>(written);
    }
    return 0;
}

std::filesystem::path self() {
    auto path = platform::current_executable_path();
    if (!path) std::exit(2);
    return *path;
}

// Seconds for the capture threads to drain the child's output and for the child to end.
double captured(std::uint64_t bytes) {
    const auto start = Clock::now();
    auto child = spawn_child_process(self(), {"--write", std::to_string(bytes)}, ".");
    if (!child) {
        std::fprintf(stderr, "start: %s\n", child.error().text().c_str());
        std::exit(2);
    }
    auto record = std::make_shared<ProcessRecord>();
    // Joined here, where the server detaches them: the measure ends when both are done.
    std::thread out(capture_pipe_output, std::move(*child->take_stdout()), record, Stream::Stdout);
    std::thread err(capture_pipe_output, std::move(*child->take_stderr()), record, Stream::Stderr);
    out.join();
    err.join();
    (void)child->wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (record->stdout_data.size() != std::min<std::uint64_t>(bytes, CaptureBuffer::capture_cap))
        std::exit(3);
    return seconds;
}

// Seconds for a bare loop of 8,192-byte reads that keeps nothing: the floor that the size of
// the capture's reads sets, without its lock and buffer.
double plain_reads(std::uint64_t bytes) {
    const auto start = Clock::now();
    auto child = spawn_child_process(self(), {"--write", std::to_string(bytes)}, ".");
    if (!child) std::exit(2);
    platform::FileDescriptor out = *child->take_stdout();
    char chunk[8192];
    for (;;) {
        auto n = out.read(chunk);
        if (!n || *n == 0) break;
    }
    (void)child->wait();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the same child piped to cat, through the shell.
double piped_to_cat(std::uint64_t bytes) {
    const auto start = Clock::now();
    const std::string command =
        "'" + self().string() + "' --write " + std::to_string(bytes) + " | cat > /dev/null";
    auto child =
        platform::ChildProcess::spawn({.executable = "/bin/sh", .arguments = {"-c", command}});
    if (!child) std::exit(2);
    auto status = child->wait();
    if (!status || status->code() != 0) std::exit(4);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
        return write_bytes(std::strtoull(argv[2], nullptr, 10));

    const std::uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1ull << 30;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<double> ours, plain, cat;
    for (int i = 0; i < rounds; ++i) { // interleaved, so that all meet the same machine load
        ours.push_back(captured(bytes));
        plain.push_back(plain_reads(bytes));
        cat.push_back(piped_to_cat(bytes));
    }
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const double ours_s = median(ours), cat_s = median(cat);
    std::printf("child writing %.0f MiB to standard output, median of %d rounds\n", mib, rounds);
    std::printf("  capture threads : %7.3f s  %8.0f MiB/s\n", ours_s, mib / ours_s);
    std::printf("  8 KiB reads only: %7.3f s  %8.0f MiB/s\n", median(plain), mib / median(plain));
    std::printf("  | cat > /dev/null: %7.3f s  %8.0f MiB/s\n", cat_s, mib / cat_s);
    std::printf("  capture time / cat time: %.2f\n", ours_s / cat_s);
    return 0;
}
