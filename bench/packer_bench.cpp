// The packer against cat: a folder of 200 MB in 2,000 files packed behind the program, and the
// same files with the program concatenated into one file by cat, in alternating rounds.
// Usage: packer_bench PROGRAM [ROUNDS]. Prints both times and their ratio.
#include "api/packer.hpp"
#include "platform/console.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vantorelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Fn>
double timed(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ROUNDS]\n", argv[0]);
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    char pattern[] = "/tmp/vantorelle-packer-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const fs::path code = dir / "code", executable = dir / "executable";
    fs::create_directories(executable);

    // 2,000 files of 100,000 bytes in 20 folders, incompressible (the packer stores them anyway).
    constexpr int files = 2000;
    constexpr std::size_t file_size = 100'000;
    std::mt19937_64 random(7);
    std::string bytes(file_size, '\0');
    std::string cat = "cat '" + program.native() + "'";
    for (int i = 0; i < files; ++i) {
        for (std::size_t at = 0; at + 8 <= file_size; at += 8) {
            const std::uint64_t v = random();
            std::memcpy(bytes.data() + at, &v, 8);
        }
        const fs::path file = code / ("d" + std::to_string(i % 20)) / (std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        if (!platform::write_file(file, bytes)) return 1;
        cat += " '" + file.native() + "'";
    }
    cat += " > '" + (dir / "cat.out").native() + "'";

    // The packer's "✅" line goes to standard output; the figures go to standard error.
    std::vector<double> packer_times, cat_times;
    for (int round = 0; round < rounds + 1; ++round) {
        const double packer = timed([&] {
            auto built =
                api::build_standalone_executable(code, executable, dir / "packed.out", program);
            if (!built)
                std::fprintf(stderr, "%s: %s\n", built.error().step.c_str(),
                             built.error().cause.c_str());
        });
        const double catted = timed([&] { (void)std::system(cat.c_str()); });
        if (round == 0) continue; // the first round warms the page cache
        packer_times.push_back(packer);
        cat_times.push_back(catted);
    }
    const double p = median(packer_times), c = median(cat_times);
    const double mb = (fs::file_size(dir / "packed.out")) / 1e6;
    std::fprintf(stderr,
                 "packer: %.3f s for %.0f MB (%d files + the program), median of %d rounds\n", p,
                 mb, files, rounds);
    std::fprintf(stderr,
                 "cat:    %.3f s for %.0f MB, same files and program, median of %d rounds\n", c,
                 fs::file_size(dir / "cat.out") / 1e6, rounds);
    std::fprintf(stderr, "ratio packer / cat: %.2f\n", p / c);
    fs::remove_all(dir);
}
