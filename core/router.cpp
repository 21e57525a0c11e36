/*
 * Routes requests through a fixed table of exact and capture patterns. The constructor checks the
 * table, throwing logic_error on a bad route. It also stores each route's prefix length and the
 * body limit for unmatched paths. choose picks the route for a path: body_limit and
 * answers_unreadable_body call it before the body is read, and handle calls it again. handle then
 * serves a module, applies the checks in refusal or runs the handler, and turns any escaping
 * exception into a 500.
 */
#include "core/router.hpp"

#include "core/log_failure.hpp"
#include "core/ts_middleware.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"

#include <stdexcept>
#include <string>

namespace vantorelle {

namespace {

// The part of a capture pattern before its "*name", and the name; nullopt for an exact pattern.
struct CapturePattern {
    std::string_view prefix;
    std::string_view name;
};

std::optional<CapturePattern> split_capture(std::string_view pattern) {
    std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return std::nullopt;
    return CapturePattern{pattern.substr(0, star), pattern.substr(star + 1)};
}

void validate(std::span<const Route> table) {
    auto fail = [](const Route& route, std::string why) {
        throw std::logic_error("route \"" + std::string(route.pattern) + "\": " + why);
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Route& route = table[i];
        if (!route.pattern.starts_with('/')) fail(route, "does not begin with \"/\"");
        if (route.handler == nullptr) fail(route, "has no handler");
        auto capture = split_capture(route.pattern);
        if (capture) {
            if (!capture->prefix.ends_with('/')) fail(route, "capture not after a \"/\"");
            if (capture->name.empty() ||
                capture->name.find_first_of("/*") != std::string_view::npos)
                fail(route, "capture name is empty or holds \"/\" or \"*\"");
        } else if (route.decode_capture) {
            fail(route, "decodes a capture it does not have");
        }
        // Each route is compared with every earlier one. An equal pattern, or two captures with
        // the same prefix, would make choose's pick depend on the order of the table.
        for (std::size_t j = 0; j < i; ++j)
            if (table[j].pattern == route.pattern ||
                (capture && split_capture(table[j].pattern) &&
                 split_capture(table[j].pattern)->prefix == capture->prefix))
                fail(route, "matches the same paths as \"" + std::string(table[j].pattern) + "\"");
    }
}

bool accepts(RouteMethods methods, http::verb method) {
    // Every value other than Post accepts GET and HEAD.
    if (methods == RouteMethods::Post) return method == http::verb::post;
    return method == http::verb::get || method == http::verb::head;
}

Response method_not_allowed(RouteMethods methods) {
    Response response{http::status::method_not_allowed, 11};
    response.set(http::field::allow, methods == RouteMethods::Post ? "POST" : "GET,HEAD");
    return response;
}

// The one place where a failure escaping a handler or the TypeScript step becomes an answer:
// standard error gets its message with the request and its route, the client a fixed text (a
// message may tell what it should not: paths, memory sizes, library internals).
Response failure_response(const Request& request, std::string_view route,
                          std::exception_ptr failure) {
    platform::print_err("❌ " + std::string(http::to_string(request.method())) + " " +
                        utf8_lossy(request_path(request.target())) + " (route " +
                        std::string(route) + "): " + failure_text(failure));
    return make_response(http::status::internal_server_error, "text/plain",
                         "Internal Server Error");
}

} // namespace

Router::Router(AppState state, std::span<const Route> table)
    : state_(std::move(state)), routes_(table) {
    validate(routes_);
    capture_prefixes_.reserve(routes_.size());
    for (const Route& route : routes_) {
        auto capture = split_capture(route.pattern);
        // exact marks a pattern without a capture, and the others store the length of the text
        // before '*'.
        capture_prefixes_.push_back(capture ? capture->prefix.size() : exact);
    }
    // Paths that match no route take the smallest limit that any route sets. Routes without a
    // limit do not count, and a table with none leaves the limit unset.
    for (const Route& route : routes_) {
        if (!route.body_limit) continue;
        if (!unmatched_body_limit_ || *route.body_limit < *unmatched_body_limit_)
            unmatched_body_limit_ = route.body_limit;
    }
}

std::optional<Router::Match> Router::choose(std::string_view path) const {
    std::optional<Match> best;
    std::size_t best_prefix = 0;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        const Route& route = routes_[i];
        const std::size_t prefix = capture_prefixes_[i];
        if (prefix == exact) {
            // An exact match wins at once, over any capture found before or after it.
            if (route.pattern == path) return Match{&route, {}};
            continue;
        }
        if (path.size() > prefix && path.starts_with(route.pattern.substr(0, prefix)) &&
            (!best || prefix > best_prefix)) {
            best = Match{&route, path.substr(prefix)};
            best_prefix = prefix;
        }
    }
    return best;
}

BodyLimit Router::body_limit(std::string_view path) const {
    auto match = choose(path);
    return match ? match->route->body_limit : unmatched_body_limit_;
}

bool Router::answers_unreadable_body(std::string_view path) const {
    auto match = choose(path);
    return match && match->route->unreadable_body != nullptr;
}

std::optional<Response> Router::refusal(const Request& request, const Match& match,
                                        std::string& decoded) const {
    const Route& route = *match.route;
    // The method is checked first, so a wrong method gets 405 even when the body was unreadable,
    // and the body error is checked before any decoding.
    if (!accepts(route.methods, request.method())) return method_not_allowed(route.methods);
    if (request.body_error) {
        if (route.unreadable_body) return route.unreadable_body(request, *request.body_error);
        return Response{http::status::bad_request, 11};
    }
    if (!route.decode_capture) return std::nullopt;
    // decoded is the caller's string, so the view that handle passes to the handler stays valid
    // while the handler runs.
    decoded = percent_decode(match.capture);
    if (!is_valid_utf8(decoded))
        return make_response(http::status::bad_request, "text/plain; charset=utf-8",
                             "Invalid URL: Invalid UTF-8 in `" +
                                 std::string(split_capture(route.pattern)->name) + "`");
    return std::nullopt;
}

net::awaitable<Response> Router::handle(const Request& request) const {
    // One coroutine for the whole request: the TypeScript step and the checks before the handler
    // are plain calls, each coroutine more being one more frame to allocate per request.
    Response response;
    std::exception_ptr failure;
    // The match is taken outside the try, so failure_response can still name the route.
    const auto match = choose(request_path(request.target()));
    try {
        std::string decoded;
        if (!match) { // only a target that does not begin with "/" gets here
            response = Response{http::status::not_found, 11};
        } else if (auto module = find_module(state_, request)) {
            response = co_await serve_module(std::move(*module));
        } else if (auto refused = refusal(request, *match, decoded)) {
            response = std::move(*refused);
        } else {
            const std::string_view capture =
                match->route->decode_capture ? std::string_view(decoded) : match->capture;
            response = co_await match->route->handler(state_, request, capture);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure without a match logs an empty route name.
    if (failure) response = failure_response(request, match ? match->route->pattern : "", failure);

    // prepare_payload sets the framing fields from the final body, and it runs for failure answers
    // too.
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear(); // Content-Length stays
    co_return response;
}

} // namespace vantorelle
