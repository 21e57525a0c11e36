#include "core/router.hpp"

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
        for (std::size_t j = 0; j < i; ++j)
            if (table[j].pattern == route.pattern ||
                (capture && split_capture(table[j].pattern) &&
                 split_capture(table[j].pattern)->prefix == capture->prefix))
                fail(route, "matches the same paths as \"" + std::string(table[j].pattern) + "\"");
    }
}

bool accepts(RouteMethods methods, http::verb method) {
    if (methods == RouteMethods::Post) return method == http::verb::post;
    return method == http::verb::get || method == http::verb::head;
}

Response method_not_allowed(RouteMethods methods) {
    Response response{http::status::method_not_allowed, 11};
    response.set(http::field::allow, methods == RouteMethods::Post ? "POST" : "GET,HEAD");
    return response;
}

// The one place where a failure escaping a handler or the TypeScript step becomes an answer:
// the client gets the message as it is, standard error gets it with the request and its route.
Response failure_response(const Request& request, std::string_view route,
                          std::exception_ptr failure) {
    std::string text = "Internal Server Error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    platform::print_err("❌ " + std::string(http::to_string(request.method())) + " " +
                        utf8_lossy(request_path(request.target())) + " (route " +
                        std::string(route) + "): " + text);
    return make_response(http::status::internal_server_error, "text/plain", std::move(text));
}

} // namespace

Router::Router(AppState state, std::span<const Route> table)
    : state_(state), middleware_state_(std::move(state)), routes_(table) {
    validate(routes_);
    for (const Route& route : routes_) {
        if (!route.body_limit) continue;
        if (!unmatched_body_limit_ || *route.body_limit < *unmatched_body_limit_)
            unmatched_body_limit_ = route.body_limit;
    }
}

std::optional<Router::Match> Router::choose(std::string_view path) const {
    std::optional<Match> best;
    std::size_t best_prefix = 0;
    for (const Route& route : routes_) {
        auto capture = split_capture(route.pattern);
        if (!capture) {
            if (route.pattern == path) return Match{&route, {}};
            continue;
        }
        if (path.size() > capture->prefix.size() && path.starts_with(capture->prefix) &&
            (!best || capture->prefix.size() > best_prefix)) {
            best = Match{&route, path.substr(capture->prefix.size())};
            best_prefix = capture->prefix.size();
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

net::awaitable<Response> Router::handle(const Request& request) const {
    Response response;
    std::exception_ptr failure;
    const auto match = choose(request_path(request.target()));
    try {
        if (match)
            response = co_await dispatch(request, *match);
        else // only a target that does not begin with "/" gets here
            response = Response{http::status::not_found, 11};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) response = failure_response(request, match ? match->route->pattern : "", failure);

    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear(); // Content-Length stays
    co_return response;
}

net::awaitable<Response> Router::dispatch(const Request& request, const Match& match) const {
    if (auto answer = co_await ts_transpile_middleware(middleware_state_, request))
        co_return std::move(*answer);

    const Route& route = *match.route;
    if (!accepts(route.methods, request.method())) co_return method_not_allowed(route.methods);
    if (request.body_error) {
        if (route.unreadable_body) co_return route.unreadable_body(request, *request.body_error);
        co_return Response{http::status::bad_request, 11};
    }

    if (!route.decode_capture) co_return co_await route.handler(state_, request, match.capture);
    std::string decoded = percent_decode(match.capture);
    if (!is_valid_utf8(decoded))
        co_return make_response(http::status::bad_request, "text/plain; charset=utf-8",
                                "Invalid URL: Invalid UTF-8 in `" +
                                    std::string(split_capture(route.pattern)->name) + "`");
    co_return co_await route.handler(state_, request, decoded);
}

} // namespace vantorelle
