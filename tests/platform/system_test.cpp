#include "platform/replacement_file.hpp"
#include "platform/system.hpp"
#include "tests/platform/temp_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantorelle::platform {
namespace {

namespace fs = std::filesystem;

// Each failure names the call that failed beside the system's code.
TEST(SysError, KeepsTheCallAndTheCode) {
    const test::TempFolder folder;
    const fs::path& root = folder.path();
    ASSERT_TRUE(platform::write_file(root / "file", "x"));

    struct Case {
        const char* what;
        std::expected<void, SysError> result;
        const char* call;
        int code;
    };
    auto drop_value = [](auto result) -> std::expected<void, SysError> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    const Case cases[] = {
        {"missing file", drop_value(platform::read_file(root / "missing")), "open", ENOENT},
        {"folder read", drop_value(platform::read_file(root)), "read", EISDIR},
        {"NUL in path", drop_value(platform::file_info(root / std::string("a\0b", 3))), "stat",
         EINVAL},
        {"folder under a file", platform::create_directories(root / "file" / "sub"), "mkdir",
         ENOTDIR},
        {"file in a missing folder", platform::write_file(root / "missing" / "f", "x"), "open",
         ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.result);
        EXPECT_STREQ(c.result.error().call, c.call);
        EXPECT_EQ(c.result.error().code, c.code);
        EXPECT_EQ(c.result.error().describe(), std::string(c.call) + ": " + error_text(c.code));
    }
}

// Links are followed to what they name; what cannot be read, or holds a NUL that the system
// would stop at, is no folder.
TEST(IsDirectory, FollowsLinksAndCallsWhatCannotBeReadNone) {
    const test::TempFolder folder;
    const fs::path& root = folder.path();
    ASSERT_TRUE(platform::create_directories(root / "sub"));
    ASSERT_TRUE(platform::write_file(root / "file", "x"));
    fs::create_symlink("sub", root / "to-sub");
    fs::create_symlink("file", root / "to-file");
    fs::create_symlink("missing", root / "dangling");
    const std::pair<fs::path, bool> cases[] = {
        {root / "sub", true},
        {root / "to-sub", true},
        {root / "file", false},
        {root / "to-file", false},
        {root / "dangling", false},
        {root / "missing", false},
        {root / "file" / "sub", false},
        {fs::path(), false},
        {fs::path(root.native() + std::string("\0/sub", 5)), false}, // stat would see `root`
    };
    for (const auto& [path, folder_expected] : cases)
        EXPECT_EQ(platform::is_directory(path), folder_expected) << path;
}

// A file is replaced whole; what is not a regular file is written to, never replaced by a file.
// A FIFO that nobody reads is refused at once rather than waited on.
TEST(ReplaceFile, WritesIntoAFifoAndStopsOnALinkLoop) {
    const test::TempFolder folder;
    const fs::path& root = folder.path();
    const fs::path fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto unread = platform::replace_file(fifo, "nobody");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().code, ENXIO);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(platform::replace_file(fifo, "through"));
    char received[16] = {};
    EXPECT_EQ(::read(reader, received, sizeof received), 7);
    EXPECT_STREQ(received, "through");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::create_symlink("b", root / "a");
    fs::create_symlink("a", root / "b");
    auto looped = platform::replace_file(root / "a", "x");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().code, ELOOP);
    EXPECT_TRUE(fs::is_symlink(root / "a"));
}

} // namespace
} // namespace vantorelle::platform
