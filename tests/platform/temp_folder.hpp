// The temporary folder of every test that needs files on disk.
#pragma once

#include "platform/system.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <system_error>

namespace vantorelle::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. mkdtemp makes its name unique, so tests running at once never share one. It is
// open to every user for reading (0755), as a folder made under /tmp with the usual umask is: a
// step run as the unprivileged user (tests/core/unprivileged.hpp) reaches what is in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vantorelle-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = std::move(pattern);
        fs::permissions(path_, fs::perms(0755));
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

    // Writes `bytes` to `relative`, creating the folders on the way.
    void write(const fs::path& relative, std::string_view bytes) const {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(platform::write_file(file, bytes)) << file;
    }
    // Creates the folder `relative` and those on the way.
    void mkdir(const fs::path& relative) const { fs::create_directories(path_ / relative); }

private:
    fs::path path_;
};

} // namespace vantorelle::test
