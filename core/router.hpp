// The router that every server of the program serves: the control routes under /api/, the two
// routes of the code folder, and the TypeScript step in front of all of them.
#pragma once

#include "core/http.hpp"
#include "src/app_state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vantorelle {

// A route handler: its server's state (a clone, by value), the request, and the route's capture,
// percent-decoded when the route asks for it (empty for a route without one). The request
// outlives the call.
using Handler = net::awaitable<Response> (*)(AppState state, const Request& request,
                                             std::string_view capture);

enum class RouteMethods {
    Post,    // POST only
    GetHead, // GET, and HEAD answered like GET without the body
};

struct Route {
    // An exact path, or a prefix ending in "/*name" that captures the rest of the path (at
    // least one character) under that name.
    std::string_view pattern;
    RouteMethods methods;
    Handler handler;
    // The capture is percent-decoded and must then be UTF-8; a request whose capture is not is
    // answered 400 before the handler runs.
    bool decode_capture = false;
};

// The routes of `build_router`, in the order in which they are added.
std::span<const Route> route_table();

class Router {
public:
    // Checks `routes` (throws std::logic_error when one is malformed, or when two can match
    // the same path the same way).
    Router(AppState state, std::span<const Route> routes);

    // Answers one request: chooses the route by its path, lets the TypeScript step answer it,
    // else applies the route's method filter and runs its handler. A handler's exception is
    // answered 500. The response is complete: Content-Length set, and no body for HEAD.
    net::awaitable<Response> handle(const Request& request) const;

    // The route that `path` chooses (an exact pattern before a capture, the longest capture
    // prefix first), with its capture; nullopt when none does.
    struct Match {
        const Route* route;
        std::string_view capture;
    };
    std::optional<Match> choose(std::string_view path) const;

    const AppState& state() const { return state_; }

private:
    net::awaitable<Response> dispatch(const Request& request, const Match& match) const;

    AppState state_;
    AppState middleware_state_;
    std::span<const Route> routes_;
};

// A router over `state` with the routes of `route_table()`. Never fails.
std::shared_ptr<const Router> build_router(AppState state);

// How much of a request body the server reads for `path`: the file interface takes up to
// `api::max_file_body`, every other route stops at the JSON body limit. A body over the limit of
// the file interface is answered 413 before its handler runs; the JSON routes refuse theirs
// while reading the body, after its media type.
std::uint64_t body_limit_for(std::string_view path);

// Whether the route of `path` reads its body as JSON: a body that cannot be read is then
// answered with the control interface's refusal (415 or 400) rather than the server's own 400.
bool reads_json_body(std::string_view path);

} // namespace vantorelle
