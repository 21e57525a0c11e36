// Temporary folders, files and archives for the start-up and archive tests.
#pragma once

#include "api/embed_format.hpp"
#include "platform/system.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace vantorelle::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::path(::testing::TempDir()) / "vantorelle-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

inline std::string read(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.native());
    return *bytes;
}

inline void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    if (!platform::write_file(path, bytes))
        throw std::runtime_error("cannot write " + path.native());
}

// Every file and folder below `root`, relative and sorted.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        found.push_back(entry.path().lexically_relative(root).native() +
                        (entry.is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    return found;
}

// An archive of our writer with the given (name, bytes) entries.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    api::ZipWriter writer(std::chrono::system_clock::now());
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(writer.add_entry(name, bytes)) << name;
    return std::move(writer).finish();
}

// A program file carrying `archive` the way the packer lays it out.
inline std::string packed(std::string program, std::string_view archive) {
    program.append(api::embed_marker());
    program.append(archive);
    return program;
}

// Little-endian field of `bytes` at `at`.
inline std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace vantorelle::testing
