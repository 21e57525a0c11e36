// Serving the code folder: files as they are, the code folder's index.html for paths that name
// no file, and for "/" a small page that loads index.ts or index.js as a module.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

// Answers GET (and HEAD) requests for `target` from `state`'s code folder. A small file is read
// into the answer on the calling thread; a larger one is answered with the open file as its
// body (`Body::value_type::file`), sent by the server straight from the file system. A read
// failure is answered 500 and printed on standard error.
net::awaitable<Response> static_handler(const AppState& state, std::string_view target);

// The two steps of `static_handler`, for callers that save a coroutine where they can: the
// answer when it takes no waiting (every target but "/" without an index.html), else nullopt;
// and then the page that loads index.ts or index.js as a module, which looks for them on the
// blocking pool (404 when neither is there).
std::optional<Response> static_answer(const AppState& state, std::string_view target);
net::awaitable<Response> module_page(const AppState& state);

// The page that loads `entry` ("index.ts" or "index.js") as a module script, titled `title`
// (inserted as it is, without escaping).
std::string module_shell_page(std::string_view title, std::string_view entry);

} // namespace vantorelle
