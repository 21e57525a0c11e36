// Text helpers shared by every layer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorelle {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it starts with an
// invalid one; `invalid_length` then receives the length of the maximal invalid prefix (>= 1).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* invalid_length = nullptr);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal invalid UTF-8 subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as text, with invalid sequences replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

} // namespace vantorelle
