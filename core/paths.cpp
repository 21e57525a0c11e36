/*
 * Joins relative paths from outside onto a root by walking the parts of the text, refusing rather
 * than normalising. safe_relative_path only wraps safe_join's string in a std::filesystem::path.
 */
#include "core/paths.hpp"

#include "platform/text.hpp"

namespace vantorelle {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_drive(std::string_view part) {
    // Reading part[0] needs a non-empty part, and safe_join calls this only after it has skipped
    // empty parts.
    auto c = static_cast<unsigned char>(part[0]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return part.size() >= 2 && letter && part[1] == ':';
}

} // namespace

std::optional<std::filesystem::path> safe_relative_path(const std::filesystem::path& root,
                                                        std::string_view relative) {
    auto joined = safe_join(root.native(), relative);
    if (!joined) return std::nullopt;
    return std::filesystem::path(std::move(*joined));
}

std::optional<std::string> safe_join(std::string_view root, std::string_view relative) {
    if (!relative.empty() && is_separator(relative.front())) return std::nullopt;
    std::string joined;
    joined.reserve(root.size() + 1 + relative.size());
    joined = root;
    std::size_t start = 0;
    // The <= lets the text after the last separator be read as a part. When start reaches the
    // size, the part is empty and start then passes the end.
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !is_separator(relative[end]))
            ++end;
        std::string_view part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || is_drive(part)) return std::nullopt;
        // Adds one '/' unless the root is empty or already ends with one, so root "/srv/" with
        // "a\b" gives "/srv/a/b".
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        joined.append(part);
    }
    return joined;
}

} // namespace vantorelle
