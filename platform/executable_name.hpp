// Names taken from the path of an executable: its plain file name, and the name that the window
// and the module pages show.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorelle::platform {

// `path` without trailing separators (a lone root keeps its own).
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

// The last part of `path` when it is a plain name: not a root, ".", "..", or nothing.
std::optional<std::filesystem::path> plain_file_name(const std::filesystem::path& path);

// `executable`'s file name with its extension, invalid UTF-8 as U+FFFD; "App" without one.
std::string app_display_name(const std::filesystem::path& executable);

// The same for the running executable, asked of the operating system on every call.
std::string app_display_name();

} // namespace vantorelle::platform
