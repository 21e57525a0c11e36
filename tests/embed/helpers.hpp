// Files and archives for the start-up and archive tests, in a TempFolder
// (tests/platform/temp_folder.hpp).
#pragma once

#include "embed/embed_format.hpp"
#include "platform/system.hpp"
#include "tests/platform/temp_folder.hpp"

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
    embed::ZipWriter writer(std::chrono::system_clock::now());
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(writer.add_entry(name, bytes)) << name;
    return std::move(writer).finish();
}

// A program file carrying `archive` the way the packer lays it out.
inline std::string packed(std::string program, std::string_view archive) {
    program.append(embed::embed_marker());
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

// A one-entry archive of `zip_of` with its central header listed `times` times: every listing
// points at the same bytes, the way a small archive unpacks to far more than its size.
inline std::string listed_times(const std::string& archive, int times) {
    const std::size_t end = archive.size() - 22;
    const auto cd_size = static_cast<std::size_t>(le(archive, end + 12, 4));
    const auto cd_offset = static_cast<std::size_t>(le(archive, end + 16, 4));
    std::string out = archive.substr(0, cd_offset);
    for (int i = 0; i < times; ++i)
        out.append(archive, cd_offset, cd_size);
    std::string end_record = archive.substr(end);
    for (int at : {8, 10}) {
        end_record[at] = static_cast<char>(times);
        end_record[at + 1] = 0;
    }
    const std::size_t size = cd_size * static_cast<std::size_t>(times);
    for (int i = 0; i < 4; ++i)
        end_record[12 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return out + end_record;
}

// A one-entry archive of `zip_of` whose central header declares `size` bytes for its entry,
// through a Zip64 extended information field.
inline std::string declaring_size(const std::string& archive, std::uint64_t size) {
    const std::size_t end = archive.size() - 22;
    const auto cd_offset = static_cast<std::size_t>(le(archive, end + 16, 4));
    std::string out = archive.substr(0, end);
    out.replace(cd_offset + 24, 4, "\xFF\xFF\xFF\xFF"); // uncompressed size: see the Zip64 field
    out[cd_offset + 30] = 12;                           // extra field length
    out.append("\x01\x00\x08\x00", 4);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    std::string end_record = archive.substr(end);
    end_record[12] = static_cast<char>(static_cast<unsigned char>(end_record[12]) + 12);
    return out + end_record;
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace vantorelle::testing
