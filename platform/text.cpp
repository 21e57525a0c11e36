/*
 * Decodes and checks UTF-8. utf8_sequence_length classifies the sequence at the front of a byte
 * view, and every other function here walks text by calling it. utf8_char_at turns a valid
 * sequence into a code point, which trim_white_space uses to skip White_Space from both ends.
 * find_utf8_fault reports the first bad sequence, and utf8_lossy copies valid sequences while
 * replacing each maximal invalid prefix with U+FFFD.
 */
#include "platform/text.hpp"

namespace vantorelle {

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* invalid_length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // `bytes` must hold at least one byte, since the lead is read unchecked; every caller in this
    // file passes a non-empty view.
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF leave `need` at 0, so they fall through as an invalid
    // prefix of length 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates
        // (after ED) and code points above U+10FFFF (after F4).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    std::size_t have = 1;
    if (need != 0) {
        // Stops at the first bad continuation or at the end of input. For example, "\xE2\x82"
        // alone gives have = 2 < need = 3, so the result is 0 with invalid length 2.
        while (have < need && have < bytes.size()) {
            unsigned char c = byte(have);
            bool ok = have == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++have;
        }
        if (have == need) return need;
    }
    if (invalid_length) *invalid_length = have;
    return 0;
}

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
    std::string_view rest = text.substr(at);
    const std::size_t n = utf8_sequence_length(rest);
    // Steps one byte on invalid input. So "\xE2\x82A" yields two U+FFFD here, where utf8_lossy
    // gives one.
    if (n == 0) return {0xFFFD, 1};
    // The mask undoes sign extension where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(rest[i]) & 0xFF; };
    switch (n) {
    case 1:
        return {byte(0), 1};
    case 2:
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        return {(byte(0) & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    case 3:
        return {(byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
    default:
        return {(byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                    (byte(3) & 0x3F),
                4};
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Utf8Char c = utf8_char_at(text, begin);
        if (!is_white_space(c.code)) break;
        begin += c.length;
    }
    // Forwards again for the end: a UTF-8 sequence is only known from its first byte.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        Utf8Char c = utf8_char_at(text, i);
        i += c.length;
        // `end` is the byte after the last non-space character. If only spaces follow `begin`, it
        // stays at `begin` and the result is empty.
        if (!is_white_space(c.code)) end = i;
    }
    return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
    return !find_utf8_fault(bytes);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are the common case.
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
            ++i;
        if (i == bytes.size()) break;
        std::size_t bad = 0;
        std::size_t n = utf8_sequence_length(bytes.substr(i), &bad);
        if (n == 0) {
            const auto lead = static_cast<unsigned char>(bytes[i]);
            // A valid lead whose invalid prefix reaches the end of input means the bytes were cut
            // short. For example, "a\xE2\x82" gives index 1 and bad 2, and 1 + 2 equals the size,
            // so no length is reported.
            const bool cut_short = lead >= 0xC2 && lead <= 0xF4 && i + bad == bytes.size();
            return Utf8Fault{i, cut_short ? std::nullopt : std::optional(bad)};
        }
        i += n;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence_length(bytes.substr(i), &bad);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // `bad` is at least 1, so the loop always advances.
            i += bad;
        }
    }
    return out;
}

} // namespace vantorelle
