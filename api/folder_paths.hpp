// Folder paths as the pages type them: trimmed (trim_white_space, platform/text.hpp), and
// resolved against the folder the program was started in. Shared by /api/current-directory and
// /api/explorer.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantorelle::api {

// The path that the already trimmed `text` names: the process's current directory ("." when it
// cannot be had) when `text` is empty, `text` itself when it is absolute, else `text` below the
// current directory. Never relative to a folder of a server's state. Touches no file.
std::filesystem::path resolve_request_path(std::string_view text);

} // namespace vantorelle::api
