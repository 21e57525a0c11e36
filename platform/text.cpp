#include "platform/text.hpp"

namespace vantorelle {

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* invalid_length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    std::size_t have = 1;
    if (need != 0) {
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
            i += bad;
        }
    }
    return out;
}

} // namespace vantorelle
