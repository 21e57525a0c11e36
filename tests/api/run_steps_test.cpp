// The pure steps of a program start: the name check, trimming, splitting a command line, and
// the capped capture buffer.
#include "api/processes.hpp"
#include "platform/text.hpp"

#include <gtest/gtest.h>
#include <random>

namespace vantorelle {
namespace {

using Args = std::vector<std::string>;

TEST(RunSteps, TrimsUnicodeWhiteSpace) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  tool.exe\t\n", "tool.exe"},
        {"\u00a0\u3000tool\u2028\u0085", "tool"},
        {"\u200btool", "\u200btool"}, // a zero-width space is no White_Space
        {"a b", "a b"},
        {" \u2000 ", ""},
        {"", ""},
    };
    for (auto [text, trimmed] : cases)
        EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(RunSteps, AcceptsOnlyOnePlainName) {
    const std::pair<std::string_view, bool> cases[] = {
        {"tool.exe", true},
        {"tool", true},
        {"tool.exe/", true},  // a trailing separator makes no part
        {"tool.exe/.", true}, // "." after the first part is dropped
        {"ab:c", true},       // a colon past the second character is no drive
        {"..tool", true},
        {"", false},
        {".", false},
        {"..", false},
        {"./tool.exe", false},
        {"sub\\tool.exe", false},
        {"sub/tool.exe", false},
        {"..\\tool.exe", false},
        {"C:\\x\\tool.exe", false},
        {"C:tool.exe", false},
        {"c:", false},
        {"\\tool.exe", false},
        {"/tool.exe", false},
        {"\\\\server\\share", false},
        {"\\\\?\\C:\\tool.exe", false},
        {"tool//x", false},
    };
    for (auto [name, plain] : cases)
        EXPECT_EQ(is_plain_program_name(name), plain) << name;
}

TEST(RunSteps, SplitsACommandLine) {
    const std::pair<std::string_view, Args> cases[] = {
        {"a  b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {}},
        {"a \"\" b", {"a", "b"}},
        {"a\\ b", {"a b"}},
        {"x\\", {"x"}},
        {"\"a b", {"a b"}},       // an open quote runs to the end
        {"\\\"q\\\"", {"\"q\""}}, // escaped quotes are literal
        {"\"a\\\"b\"", {"a\"b"}}, // escapes work inside quotes too
        {"C:\\dir C:\\\\dir", {"C:dir", "C:\\dir"}},
        {"a\u3000b\u00a0c", {"a", "b", "c"}},
        {"\"a\u3000b\"", {"a\u3000b"}},
        {"\\\u00e9t\u00e9", {"\u00e9t\u00e9"}}, // the escape takes a whole character
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& [text, args] : cases)
        EXPECT_EQ(split_arguments(text), args) << text;
}

TEST(CaptureBuffer, KeepsTheNewestMegabyte) {
    constexpr std::size_t cap = CaptureBuffer::capture_cap;
    const auto bytes_of = [](std::size_t n, char first) {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(first + i % 61);
        return bytes;
    };
    // Chunk sequences that meet each road: filling, crossing the cap, wrapping the ring, a
    // chunk of exactly the cap, a larger one, an empty one.
    const std::vector<std::vector<std::size_t>> sequences = {
        {0, 5, 0},     {cap - 1, 1},
        {cap - 1, 2},  {cap, 0, 3},
        {cap + 7},     {700'000, 700'000, 700'000, 999'999, 1},
        {10, cap, 10}, {3, cap + 1, 999'998, 5},
    };
    for (const auto& sizes : sequences) {
        CaptureBuffer buffer;
        std::string all;
        char first = '!';
        for (std::size_t size : sizes) {
            std::string chunk = bytes_of(size, first++);
            buffer.append(chunk);
            all += chunk;
        }
        const std::string expected = all.substr(all.size() - std::min(all.size(), cap));
        EXPECT_EQ(buffer.size(), expected.size());
        EXPECT_TRUE(buffer.bytes() == expected) << ::testing::PrintToString(sizes);
    }

    // Many pipe-sized chunks, checked against the plain definition all along.
    std::mt19937 random(7);
    CaptureBuffer buffer;
    std::string all;
    for (int i = 0; i < 600; ++i) {
        std::string chunk = bytes_of(random() % 8193, static_cast<char>('0' + i % 40));
        buffer.append(chunk);
        all += chunk;
        if (i % 50 == 49) {
            ASSERT_TRUE(buffer.bytes() == all.substr(all.size() - std::min(all.size(), cap))) << i;
        }
    }
}

} // namespace
} // namespace vantorelle
