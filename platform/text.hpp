// Text helpers shared by every layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it starts with an
// invalid one; `invalid_length` then receives the length of the maximal invalid prefix (>= 1).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* invalid_length = nullptr);

bool is_valid_utf8(std::string_view bytes);

// Where a byte sequence stops being UTF-8: `index` counts the bytes before the faulty sequence,
// `length` is the length of its faulty part (1 when its first or second byte is wrong, 2 when
// the third, 3 when the fourth), or absent when the bytes end inside a sequence that is valid so
// far.
struct Utf8Fault {
    std::size_t index = 0;
    std::optional<std::size_t> length;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// `bytes` with each maximal invalid UTF-8 subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// One character of UTF-8 `text` at byte `at`: its code point and its length in bytes. A byte
// that starts no valid sequence is one character of its own, U+FFFD.
struct Utf8Char {
    char32_t code;
    std::size_t length;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `text` without Unicode White_Space at either end. `text` is UTF-8; an invalid byte is never
// white space.
std::string_view trim_white_space(std::string_view text);

// A path as text, with invalid sequences replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

} // namespace vantorelle
