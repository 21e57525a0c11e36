/*
 * Normalises path text into cache keys and holds the one process-wide cache.
 */
#include "core/transpile_cache.hpp"

namespace vantorelle {

TranspileKey::TranspileKey(std::string_view text) {
    parts.reserve(text.size());
    for (char c : text) {
        if (c == '\\') c = '/';
        if (c == '/' && !parts.empty() && parts.back() == '/') continue;
        parts.push_back(c);
    }
    if (parts.size() > 1 && parts.back() == '/') parts.pop_back();
}

TranspileCache& transpile_cache() {
    static TranspileCache cache;
    return cache;
}

} // namespace vantorelle
