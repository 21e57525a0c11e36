// Times tsstrip::transpile over a folder of .ts files, single-threaded, source maps included.
// Every file is read into memory first; only the transpile calls are timed. Usage:
//   tsstrip_bench FOLDER [ROUNDS]
// Prints one line: files, bytes, failures, the best round's time and its throughput in MB/s
// (10^6 bytes of TypeScript per second).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tsstrip/tsstrip.hpp>
#include <vector>

namespace {

struct Source {
    std::string url;
    std::string text;
};

std::vector<Source> read_sources(const std::filesystem::path& folder) {
    std::vector<Source> sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".ts") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        sources.push_back({"file://" + entry.path().string(), std::move(text).str()});
    }
    // A fixed order, so that rounds and runs are comparable.
    std::ranges::sort(sources, {}, &Source::url);
    return sources;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::vector<Source> sources;
    try {
        sources = read_sources(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::size_t bytes = 0;
    for (const auto& s : sources)
        bytes += s.text.size();

    using Clock = std::chrono::steady_clock;
    Clock::duration best = Clock::duration::max();
    std::size_t failures = 0;
    std::size_t output_bytes = 0;
    // Round 0 warms caches and the allocator and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        failures = 0;
        output_bytes = 0;
        Clock::duration spent{};
        for (const auto& s : sources) {
            const auto start = Clock::now();
            auto js = tsstrip::transpile(s.text, {.source_url = s.url, .inline_source_map = true});
            spent += Clock::now() - start;
            if (js)
                output_bytes += js->size();
            else
                ++failures;
        }
        if (round > 0) best = std::min(best, spent);
    }
    const double seconds = std::chrono::duration<double>(best).count();
    std::printf("tsstrip: %zu files, %zu bytes, %zu failed, best of %d rounds %.2f ms, %.1f MB/s, "
                "%zu bytes out\n",
                sources.size(), bytes, failures, rounds, seconds * 1e3, bytes / seconds / 1e6,
                output_bytes);
    return 0;
}
