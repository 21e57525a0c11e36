// The bytes that the emit helper writes: lines of ten bytes, each the nine-digit number of the
// line and "\n", so that any window of the stream tells where it was cut.
#pragma once

#include <cstdint>
#include <string>

namespace vantorelle::test {

inline char pattern_byte(std::uint64_t offset) {
    const std::uint64_t column = offset % 10;
    if (column == 9) return '\n';
    std::uint64_t line = offset / 10;
    for (std::uint64_t i = column; i < 8; ++i)
        line /= 10;
    return static_cast<char>('0' + line % 10);
}

// `count` bytes of the pattern from `offset` on.
inline std::string pattern(std::uint64_t offset, std::uint64_t count) {
    std::string bytes(count, '\0');
    for (std::uint64_t i = 0; i < count; ++i)
        bytes[i] = pattern_byte(offset + i);
    return bytes;
}

} // namespace vantorelle::test
