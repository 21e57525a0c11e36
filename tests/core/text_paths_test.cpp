/*
 * Tests safe_relative_path, which joins a request path under a root or refuses it, and the UTF-8
 * helpers utf8_lossy and is_valid_utf8.
 */
#include "core/paths.hpp"
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

// Empty and "." parts vanish and a backslash separates. The join is refused for any ".." part, a
// leading slash or backslash, or a part with a letter before a colon, but "1:x" passes because a
// digit is not a drive letter.
TEST(SafeRelativePath, JoinsPlainNamesAndRefusesTheRest) {
    struct Case {
        const char* relative;
        const char* joined; // nullptr: refused
    };
    const Case cases[] = {
        {"a.txt", "/r/a.txt"},
        {"sub/a.txt", "/r/sub/a.txt"},
        {"sub\\a.txt", "/r/sub/a.txt"},
        {"./code/a.txt", "/r/code/a.txt"},
        {"a//b/./c/", "/r/a/b/c"},
        {"", "/r"},
        {".", "/r"},
        {"./.", "/r"},
        {"a%20b.txt", "/r/a%20b.txt"},
        {"x:", nullptr},
        {"1:x", "/r/1:x"},
        {"..", nullptr},
        {"code/../x", nullptr},
        {"/x", nullptr},
        {"\\x", nullptr},
        {"C:x", nullptr},
        {"C:\\x", nullptr},
        {"sub/c:/x", nullptr},
        {"a/..", nullptr},
    };
    for (const auto& c : cases) {
        // A null result means refused, so the check splits on whether the case expects a join.
        auto joined = safe_relative_path("/r", c.relative);
        if (c.joined == nullptr) {
            EXPECT_FALSE(joined) << c.relative;
        } else {
            ASSERT_TRUE(joined) << c.relative;
            EXPECT_EQ(joined->native(), c.joined) << c.relative;
        }
    }
    // A root ending in a slash gets no second one, and a relative root stays relative.
    EXPECT_EQ(safe_relative_path("/", "a")->native(), "/a");
    EXPECT_EQ(safe_relative_path("r/", "a")->native(), "r/a");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    // Each expected output is compared byte for byte, so valid input must come back unchanged and
    // each invalid run becomes exactly the replacement bytes shown.
    EXPECT_EQ(utf8_lossy("abc"), "abc");
    EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement; the byte after it starts anew.
    EXPECT_EQ(utf8_lossy("\xE2\x82"
                         "A"),
              "\xEF\xBF\xBD"
              "A");
    // Surrogates and overlong forms are invalid from their first byte on.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x9A\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF5\x80\x80\x80"));
}

} // namespace
} // namespace vantorelle
