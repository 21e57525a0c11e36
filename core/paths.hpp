// Joining paths that come from outside (request paths, archive entry names) onto a root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

// Joins `relative` onto `root` when every part of it is a plain name, or refuses. Both '/' and
// '\' separate parts; empty and "." parts are skipped; a leading separator, a ".." part or a
// part that starts with an ASCII letter and ':' (a drive) refuses. A relative path without a
// plain name yields `root` itself. Touches no file system.
std::optional<std::filesystem::path> safe_relative_path(const std::filesystem::path& root,
                                                        std::string_view relative);

// The same join on the system's own text for the paths, for the hot path of the file server:
// it skips the parse into parts that building a std::filesystem::path makes.
std::optional<std::string> safe_join(std::string_view root, std::string_view relative);

} // namespace vantorelle
