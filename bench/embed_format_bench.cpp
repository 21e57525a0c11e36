// Figures for the standalone executable format: finding the marker, writing and reading the
// archive, and unpacking it at first start. Prints one line per figure.
#include "embed/embed_format.hpp"
#include "platform/system.hpp"
#include "src/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

using namespace vantorelle;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `fn` `rounds` times; the best time in seconds.
template <typename Fn>
double best_of(int rounds, Fn&& fn) {
    // Any measured time replaces the 1e9 start. With zero rounds, 1e9 itself is returned.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        fn();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

std::string noise(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so figures stay comparable.
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    // Only whole 8-byte words are filled: for a size that is not a multiple of 8, the last bytes
    // stay zero.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

std::filesystem::path temp_dir() {
    char pattern[] = "/tmp/vantorelle-bench-XXXXXX";
    // `mkdtemp` rewrites the XXXXXX in `pattern` in place; the returned path is that rewritten
    // buffer.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    constexpr std::size_t mib = 1 << 20;
    const std::string program = noise(8 * mib);
    const std::string payload = noise(64 * mib);

    // 64 MiB in 64 files of 1 MiB, and 2,000 small files.
    std::string archive;
    // `reserve`: bytes to reserve up front, or 0 to let the buffer grow.
    auto write_large = [&](std::size_t reserve) {
        embed::ZipWriter writer(std::chrono::system_clock::now());
        // A reserve of 0 is the growing-buffer case that the first figure measures.
        writer.reserve(reserve);
        for (std::size_t i = 0; i < 64; ++i)
            (void)writer.add_entry("code/f" + std::to_string(i),
                                   std::string_view(payload).substr(i * mib, mib));
        archive = std::move(writer).finish();
    };
    const double write_s = best_of(5, [&] { write_large(0); });
    std::printf("write 64 x 1 MiB stored entries: %.1f ms (%.0f MiB/s)\n", write_s * 1e3,
                64 / write_s);
    // The reserve is 64 × (1,048,576 + 92) + 22 = 67,114,774 bytes.
    const double reserved_s = best_of(5, [&] { write_large(64 * (mib + 76 + 2 * 8) + 22); });
    std::printf("the same into a reserved buffer: %.1f ms (%.0f MiB/s)\n", reserved_s * 1e3,
                64 / reserved_s);

    embed::ZipWriter small_writer(std::chrono::system_clock::now());
    // Each of the 2,000 entries is 1,000 bytes from offset i × 1,000, spread over 20 folders by i
    // % 20. The last entry ends at 2,000,000 bytes, well inside the 64 MiB payload.
    for (int i = 0; i < 2000; ++i)
        (void)small_writer.add_entry("code/dir" + std::to_string(i % 20) + "/file" +
                                         std::to_string(i) + ".txt",
                                     std::string_view(payload).substr(i * 1000, 1000));
    const std::string small = std::move(small_writer).finish();

    // Lays out program bytes, then the marker, then the archive, the way a packed executable
    // carries its archive.
    std::string file = program;
    file.append(embed::embed_marker());
    file.append(archive);
    std::size_t found = 0;
    // The printed rate divides the archive's size by the time, although the whole file is
    // searched.
    const double find_s = best_of(5, [&] { found = embed::archive_after_marker(file)->size(); });
    std::printf("find the last marker in %zu MiB (archive of %zu MiB behind it): %.2f ms "
                "(%.0f MiB/s scanned)\n",
                file.size() / mib, found / mib, find_s * 1e3, (archive.size() / mib) / find_s);

    const double open_s = best_of(5, [&] { (void)embed::ZipReader::open(archive); });
    std::printf("open the 64-entry archive: %.1f us\n", open_s * 1e6);
    const double small_open_s = best_of(5, [&] { (void)embed::ZipReader::open(small); });
    std::printf("open a 2,000-entry archive: %.2f ms\n", small_open_s * 1e3);

    // Each round opens the archive again, then reads every entry through a callback that keeps
    // nothing.
    const double read_s = best_of(5, [&] {
        auto reader = embed::ZipReader::open(archive);
        for (std::size_t i = 0; i < reader->entries().size(); ++i) {
            auto entry = reader->open_entry(i);
            (void)entry->read([](std::string_view) { return true; });
        }
    });
    std::printf("read 64 MiB of stored entries with CRC check: %.1f ms (%.0f MiB/s)\n",
                read_s * 1e3, 64 / read_s);

    const std::filesystem::path base = temp_dir();
    // The same base folder serves every round and both archives, so later rounds unpack over files
    // already there.
    const double unpack_s = best_of(3, [&] { (void)extract_embedded_archive(base, small); });
    std::printf("unpack 2,000 files of 1 KB: %.1f ms (%.0f files/s)\n", unpack_s * 1e3,
                2000 / unpack_s);
    const double unpack_big_s = best_of(3, [&] { (void)extract_embedded_archive(base, archive); });
    std::printf("unpack 64 files of 1 MiB: %.1f ms (%.0f MiB/s)\n", unpack_big_s * 1e3,
                64 / unpack_big_s);
    std::filesystem::remove_all(base);

    // The program itself, packed with the 64 MiB archive: the first start unpacks it, later
    // starts read the file and check the archive. Without a display the program stops right
    // after start-up, where it would open its window, with status 1.
    if (argc > 1) {
        // `argv[1]` is the program binary to pack; without it, only the figures above are printed.
        auto binary = platform::read_file(argv[1]);
        if (!binary) return 1;
        const std::filesystem::path dir = temp_dir();
        const std::filesystem::path packed = dir / "monprojet.exe";
        (void)platform::write_file(packed, *binary + std::string(embed::embed_marker()) + archive);
        // Adds owner execute permission, so the shell can start the written file.
        std::filesystem::permissions(packed, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        const std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY '" + packed.native() + "' > /dev/null 2>&1";
        auto start = Clock::now();
        (void)std::system(command.c_str());
        std::printf("first start of a program carrying 64 MiB (%zu MiB file): %.1f ms\n",
                    (binary->size() + archive.size()) / mib, seconds_since(start) * 1e3);
        // The best of five later starts, each finding the archive already unpacked.
        const double later_s = best_of(5, [&] { (void)std::system(command.c_str()); });
        std::printf("later start of the same program: %.1f ms\n", later_s * 1e3);
        std::filesystem::remove_all(dir);
    }
    return 0;
}
