// Joining paths that come from outside (request paths, archive entry names) onto a root.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorelle {

// Joins `relative` onto `root` when every part of it is a plain name, or refuses. Both '/' and
// '\' separate parts; empty and "." parts are skipped; a leading separator, a ".." part or a
// part that starts with an ASCII letter and ':' (a drive) refuses. A relative path without a
// plain name yields `root` itself. Touches no file system.
std::optional<std::filesystem::path> safe_relative_path(const std::filesystem::path& root,
                                                        std::string_view relative);

} // namespace vantorelle
