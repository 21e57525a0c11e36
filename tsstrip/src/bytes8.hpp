// Tests on 8 bytes at once, for the loops that skip runs of ordinary bytes (a comment's text, a
// stretch of plain ASCII, a string that needs no escape) a word at a time instead of a byte at a
// time. Each test answers whether some byte of the word qualifies, never which one.
#pragma once

#include <cstdint>
#include <cstring>

namespace tsstrip::detail::bytes8 {

inline constexpr std::uint64_t ones = 0x0101010101010101u;  // 0x01 in every byte
inline constexpr std::uint64_t highs = 0x8080808080808080u; // each byte's high bit

// The 8 bytes at `p`, which need no alignment.
inline std::uint64_t load(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Nonzero when some byte of `w` is below `n` (at most 0x80). Subtracting `n` from every byte
// sets a byte's high bit when it was below `n` (it borrows and wraps) or when its high bit was
// set already; `& ~w` keeps only the first kind. A borrow can carry into the byte above and
// mark that one too, but only above a byte that qualifies: the word as a whole is exact.
constexpr std::uint64_t any_below(std::uint64_t w, unsigned char n) {
    return (w - ones * n) & ~w & highs;
}

// Nonzero when some byte of `w` equals `b`: those are the zero bytes of `w ^ (b in every
// byte)`, and a zero byte is one below 1.
constexpr std::uint64_t any_equal(std::uint64_t w, unsigned char b) {
    return any_below(w ^ (ones * b), 1);
}

// Nonzero when some byte of `w` is not ASCII.
constexpr std::uint64_t any_non_ascii(std::uint64_t w) {
    return w & highs;
}

} // namespace tsstrip::detail::bytes8
