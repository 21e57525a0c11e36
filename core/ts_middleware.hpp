// The step in front of every route that answers requests for TypeScript modules itself.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"

#include <optional>

namespace vantorelle {

// Answers the request when it names a module of `state`'s code folder, or returns nullopt to
// pass it on unchanged to the route's handler (or to the router's 405 answer). Looks at the
// request path only, never at the method, the headers or the body.
net::awaitable<std::optional<Response>> ts_transpile_middleware(const AppState& state,
                                                                const Request& request);

} // namespace vantorelle
