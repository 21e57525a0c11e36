// Times /api/explorer on a folder of 10,000 entries and /api/file reads and writes of 4 KB and
// 16 MiB through our server (in this process, one keep-alive connection) against the same work
// done directly in the same run: realpath over the entries in one process, cat (its output read
// through a pipe) and cp. Prints the median time of each and the ratio ours/direct.
//
// usage: files_bench [ROUNDS]   (scales the repetitions; default 1)
#include "core/log_failure.hpp"
#include "core/runtime.hpp"
#include "platform/system.hpp"
#include "src/routes.hpp"
#include "src/static_server.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here because posix_spawnp below takes the environment explicitly; passing it makes each
// child inherit this process's environment.
extern char** environ;

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The median duration of `runs` calls of `fn`, in microseconds, after one call to warm up.
double median_us(int runs, const std::function<void()>& fn) {
    // The first call is left out of the timing, so costs that only the first call pays, such as a
    // cold page cache, do not count.
    fn();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: with 10 runs it is index 5 of
    // 0..9. Callers always pass a multiple of `rounds`, which is at least 1, so `times` is never
    // empty.
    return times[times.size() / 2];
}

// One blocking HTTP/1.1 connection with its own io_context, apart from the server's runtime.
// Requests go strictly one after another on it, each answer read whole before the next write.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
        host_ = "127.0.0.1:" + std::to_string(port);
    }

    // POSTs and returns the body of the 200 answer.
    std::string post(std::string target, std::string body, std::string_view content_type) {
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, host_);
        if (!content_type.empty()) request.set(http::field::content_type, content_type);
        request.body() = std::move(body);
        // This sets Content-Length from the body, so a read sent with an empty body still carries
        // a length of 0.
        request.prepare_payload();
        http::write(socket_, request);
        http::response_parser<http::string_body> parser;
        // Without this, Beast's default body limit for responses would refuse the 16 MiB reads.
        parser.body_limit(boost::none);
        buffer_.reserve(64 * 1024); // else large bodies come 512 bytes per read
        // `buffer_` is a member, so any bytes read past this answer stay there for the next call
        // on the same connection.
        http::read(socket_, buffer_, parser);
        // Any status other than 200 throws with the server's body as the message, which ends the
        // benchmark.
        if (parser.get().result_int() != 200)
            throw std::runtime_error(target + ": " + parser.get().body());
        return parser.release().body();
    }

private:
    net::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::string host_;
};

// Runs a program and waits for it; its standard output is read whole through a pipe.
std::size_t run_program(std::vector<std::string> args) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 target descriptor 1 does not carry
    // the flag, so the child's standard output is its only copy of the write end.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed != 0) throw std::runtime_error("spawn " + args[0]);
    std::size_t total = 0;
    std::vector<char> buffer(1 << 20);
    // The parent closed its write end above, so read returns 0 once the child closes its output.
    // Only the byte count is kept, so memory stays at 1 MiB even for the 16 MiB cat.
    for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;)
        total += static_cast<std::size_t>(n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exiting by a signal or with a non-zero status both throw.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    return total;
}

// realpath over a folder's entries in one process: the direct counterpart of a listing.
std::size_t realpath_entries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw std::runtime_error("opendir");
    std::size_t count = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // Skipping these makes the count equal the files created, 10,000 for "many".
        if (name == "." || name == "..") continue;
        // With a null buffer realpath allocates its result. It is freed at once, so only the
        // resolving is timed; a null result from a failure is fine to free.
        std::free(::realpath((folder / entry->d_name).c_str(), nullptr));
        ++count;
    }
    ::closedir(dir);
    return count;
}

std::string bytes_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// Example: ours 2400 us and direct 800 us print "2.40 ms", "800.0 us" and ratio 3.00. A ratio
// above 1 means the server was slower.
void print_row(const char* what, double ours, const char* direct_name, double direct) {
    const auto show = [](double us) {
        char text[32];
        if (us >= 1000)
            std::snprintf(text, sizeof text, "%.2f ms", us / 1000);
        else
            std::snprintf(text, sizeof text, "%.1f us", us);
        return std::string(text);
    };
    std::printf("%-26s %12s   %-9s %12s   %6.2f\n", what, show(ours).c_str(), direct_name,
                show(direct).c_str(), ours / direct);
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max lifts 0 or a negative value to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    // The process id keeps concurrent runs out of each other's folders.
    const fs::path work =
        fs::temp_directory_path() / ("vantorelle-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "many");
    constexpr int entries = 10'000;
    for (int i = 0; i < entries; ++i) {
        char name[32];
        // Even indices give names like "entry-00000.txt" and odd ones names like
        // "Entry-00001.txt", all zero-padded to five digits.
        std::snprintf(name, sizeof name, "%s-%05d.txt", i % 2 ? "Entry" : "entry", i);
        platform::write_file(work / "many" / name, "");
    }
    // 16 << 20 is 16,777,216 bytes.
    const std::string small = bytes_of(4096), big = bytes_of(16 << 20);
    platform::write_file(work / "small.bin", small);
    platform::write_file(work / "big.bin", big);

    Runtime runtime(4);
    // Port 0 lets the system choose; the acceptor is already listening when constructed, so the
    // client's connect below succeeds before the server coroutine accepts.
    tcp::acceptor listener(runtime.io(), {net::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = listener.local_endpoint().port();
    AppState state =
        AppState::make(work, work / "executable", work, std::make_shared<ChildServerRegistry>());
    net::co_spawn(runtime.io(), run_static_server(std::move(listener), build_router(state)),
                  LogFailure{"static server"});
    Client client(port);

    std::printf("%-26s %12s   %-9s %12s   %6s\n", "median per operation", "ours", "direct", "",
                "ratio");
    const std::string listing = "{\"path\":\"" + (work / "many").native() + "\"}";
    print_row(
        "explorer, 10,000 entries",
        median_us(10 * rounds, [&] { client.post("/api/explorer", listing, "application/json"); }),
        "realpath", median_us(10 * rounds, [&] { realpath_entries(work / "many"); }));

    const std::string octets = "application/octet-stream";
    struct Size {
        const char* label;
        const char* name;
        const std::string* bytes;
        int runs;
    };
    // Small files are timed 500 times per round and big ones 20 times, each after one warm-up
    // call.
    for (const Size& size : {Size{"4 KB", "small.bin", &small, 500 * rounds},
                             Size{"16 MiB", "big.bin", &big, 20 * rounds}}) {
        const std::string source = (work / size.name).native();
        const std::string read_label = std::string("read ") + size.label;
        print_row(read_label.c_str(),
                  median_us(size.runs,
                            [&] { client.post("/api/file/" + std::string(size.name), "", ""); }),
                  "cat", median_us(size.runs, [&] {
                      run_program({"cat", source});
                  }));
        const std::string write_label = std::string("write ") + size.label;
        print_row(
            write_label.c_str(),
            median_us(size.runs,
                      [&] {
                          // Every repetition uploads the same bytes to the same "out-" name, as cp
                          // overwrites the same "cp-" copy each time.
                          client.post("/api/file/out-" + std::string(size.name), *size.bytes,
                                      octets);
                      }),
            "cp", median_us(size.runs, [&] {
                run_program({"cp", source, (work / ("cp-" + std::string(size.name))).native()});
            }));
    }
    // The error_code overload keeps a failed cleanup from throwing and changing the exit status.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
