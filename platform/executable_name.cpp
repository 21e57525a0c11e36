/*
 * Reduces an executable's path to a display name: trailing separators are stripped, the last
 * component is kept only when it is a real name, and any failure yields "App".
 */
#include "platform/executable_name.hpp"

#include "platform/system.hpp"
#include "platform/text.hpp"

namespace vantorelle::platform {

namespace fs = std::filesystem;

fs::path without_trailing_separators(const fs::path& path) {
    std::string_view text = path.native();
    // Stops at one character, so "/" stays "/" and has no file name, while "/usr/bin/tool//"
    // becomes "/usr/bin/tool".
    while (text.size() > 1 && text.back() == fs::path::preferred_separator)
        text.remove_suffix(1);
    return fs::path(text);
}

std::optional<fs::path> plain_file_name(const fs::path& path) {
    fs::path name = without_trailing_separators(path).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::string app_display_name(const fs::path& executable) {
    const auto name = plain_file_name(executable);
    return name ? path_text(*name) : "App";
}

std::string app_display_name() {
    const auto executable = current_executable_path();
    return executable ? app_display_name(*executable) : "App";
}

} // namespace vantorelle::platform
