// The router mechanism: a table of routes chosen by path and method, the TypeScript step in
// front of all of them, and the one place where a handler's failure becomes an answer. The
// program's own table is in src/routes.hpp.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

// A route handler: its server's state, the request, and the route's capture, percent-decoded
// when the route asks for it (empty for a route without one). The state (the router's own) and
// the request outlive the call; a handler that starts work which may outlive it copies the state
// (copies are cheap and share everything). Not passed by value: every copy touches reference
// counts that all the server's threads share.
using Handler = net::awaitable<Response> (*)(const AppState& state, const Request& request,
                                             std::string_view capture);

// How much of a request body the server reads for a route; nullopt reads without limit.
using BodyLimit = std::optional<std::uint64_t>;
inline constexpr BodyLimit no_body_limit = std::nullopt;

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
    // A longer body is not read: the handler sees the request marked as over the limit.
    BodyLimit body_limit = 0;
    // The capture is percent-decoded and must then be UTF-8; a request whose capture is not is
    // answered 400 before the handler runs.
    bool decode_capture = false;
    // The answer to a body that could not be read (a broken chunk), in the words of the route's
    // own reader; the connection closes after it. Without one, the server answers 400 itself.
    Response (*unreadable_body)(const Request& request, std::string_view reason) = nullptr;
};

class Router {
public:
    // Checks `routes` (throws std::logic_error when one is malformed, or when two can match
    // the same path the same way).
    Router(AppState state, std::span<const Route> routes);

    // Answers one request: chooses the route by its path, lets the TypeScript step answer it,
    // else applies the route's method filter and runs its handler. A handler's exception is
    // answered 500 "Internal Server Error" and written to standard error with the route. The
    // response is complete: Content-Length set, and no body for HEAD.
    net::awaitable<Response> handle(const Request& request) const;

    // The route that `path` chooses (an exact pattern before a capture, the longest capture
    // prefix first), with its capture; nullopt when none does.
    struct Match {
        const Route* route;
        std::string_view capture;
    };
    std::optional<Match> choose(std::string_view path) const;

    // The body limit of the route that `path` chooses; a path that no route takes reads no
    // more than the strictest route.
    BodyLimit body_limit(std::string_view path) const;

    // Whether the route that `path` chooses answers a body that could not be read itself.
    bool answers_unreadable_body(std::string_view path) const;

    const AppState& state() const { return state_; }

private:
    // The answer that a matched route gives before its handler runs (405, an unreadable body, a
    // capture that is not UTF-8), or nullopt; `decoded` receives the decoded capture.
    std::optional<Response> refusal(const Request& request, const Match& match,
                                    std::string& decoded) const;

    AppState state_;
    std::span<const Route> routes_;
    // For each route, the length of the prefix before its capture, or `exact`: worked out once,
    // since every request chooses its route, some more than once.
    static constexpr std::size_t exact = SIZE_MAX;
    std::vector<std::size_t> capture_prefixes_;
    BodyLimit unmatched_body_limit_;
};

} // namespace vantorelle
