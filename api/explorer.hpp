// The folder explorer behind /api/explorer: what a path is (file or folder), its canonical path
// and its parent's, and for a folder its entries sorted by name without regard to letter case.
// Paths are shown without the verbatim prefix that canonical Windows paths carry.
#pragma once

#include "api/types.hpp"
#include "core/app_state.hpp"
#include "core/http.hpp"

#include <boost/json/value.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorelle::api {

// The status (200, 400, 404 or 500) and the JSON value that answer a request for `path`.
// Relative paths resolve against the process's current directory; `state` takes no part. The
// file-system work runs on the blocking pool of the calling coroutine's context.
net::awaitable<std::pair<http::status, boost::json::value>> explore_path(const AppState& state,
                                                                         std::string_view path);

// The canonical path of `path` (links, "." and ".." resolved), or `path` itself when that
// fails, as text without the verbatim prefix. Blocking; never fails.
std::string canonical_display(const std::filesystem::path& path);

// `path` as text (invalid sequences as U+FFFD), with "\\?\UNC\" turned into "\\" and a leading
// "\\?\" dropped; both compared exactly.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

// The full Unicode lower-case mapping of a UTF-8 name, in which one character may become several.
std::string lower_case_name(std::string_view name);

// Whether `a` sorts before `b`: their lower-case forms compared byte by byte.
bool compare_names_ignore_case(std::string_view a, std::string_view b);

// Sorts a listing under `compare_names_ignore_case`; names equal but for case keep their order.
void sort_by_name(std::vector<ExplorerElement>& elements);

} // namespace vantorelle::api
