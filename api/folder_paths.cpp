#include "api/folder_paths.hpp"

#include "platform/system.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vantorelle::api {

std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::filesystem::path resolve_request_path(std::string_view text) {
    std::filesystem::path path(text);
    if (path.is_absolute()) return path;
    std::filesystem::path base = platform::current_directory().value_or(".");
    if (text.empty()) return base;
    return base / path;
}

} // namespace vantorelle::api
