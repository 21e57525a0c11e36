/*
 * Resolves a trimmed request path against the process's current directory, keeping absolute paths
 * as they are.
 */
#include "api/folder_paths.hpp"

#include "platform/system.hpp"

namespace vantorelle::api {

std::filesystem::path resolve_request_path(std::string_view text) {
    std::filesystem::path path(text);
    if (path.is_absolute()) return path;
    std::filesystem::path base = platform::current_directory().value_or(".");
    // Joining an empty path would add a trailing separator.
    if (text.empty()) return base;
    return base / path;
}

} // namespace vantorelle::api
