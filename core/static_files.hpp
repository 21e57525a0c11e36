// Serving the code folder: files as they are, the code folder's index.html for paths that name
// no file, and for "/" a small page that loads index.ts or index.js as a module.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"

#include <string>
#include <string_view>

namespace vantorelle {

// Answers GET (and HEAD) requests for `target` from `state`'s code folder. File contents are
// read on the blocking pool of the calling coroutine's context; a read failure is answered 500
// and printed on standard error.
net::awaitable<Response> static_handler(const AppState& state, std::string_view target);

// The page that loads `entry` ("index.ts" or "index.js") as a module script, titled `title`
// (inserted as it is, without escaping).
std::string module_shell_page(std::string_view title, std::string_view entry);

} // namespace vantorelle
