// Routes whose handler takes a JSON request: the body is read into the handler's request type
// before the handler runs, and a body that is not one is refused here, the same way on every
// such route. The router itself knows nothing of request types: `json_handler` turns a typed
// handler into a plain `Handler`, and `json_route` gives it the route's body rules.
#pragma once

#include "api/handlers.hpp"
#include "api/types.hpp"
#include "core/app_state.hpp"
#include "core/http.hpp"
#include "core/router.hpp"

#include <string_view>
#include <utility>

namespace vantorelle::api {

// A handler that takes the request value `Body` read from the request's body.
template <typename Body>
using JsonHandler = net::awaitable<Response> (*)(const AppState& state, const Request& request,
                                                 Body body);

namespace detail {

template <typename Fn>
struct JsonBody;

template <typename Body>
struct JsonBody<JsonHandler<Body>> {
    using type = Body;
};

// `response` as an awaitable that completes at once.
net::awaitable<Response> ready_response(Response response);

} // namespace detail

// The `Handler` of `handler`: reads its request type from the body (`extract_json`) and runs it
// with the value, or answers the refusal (`refusal_response`) without running it.
template <auto handler>
net::awaitable<Response> json_handler(const AppState& state, const Request& request,
                                      std::string_view) {
    using Body = typename detail::JsonBody<decltype(handler)>::type;
    // Not a coroutine itself: an accepted request runs in the handler's frame alone.
    auto body =
        extract_json<Body>(request.content_type(), request.message.body(), request.body_over_limit);
    if (!body) return detail::ready_response(refusal_response(body.error()));
    return handler(state, request, std::move(*body));
}

// The answer of a route that reads JSON to a body that could not be read (a broken chunk),
// refused the way its reader refuses bodies: the media type first.
Response unreadable_json(const Request& request, std::string_view reason);

// A POST route at `pattern` whose handler takes its request as JSON, read up to
// `max_json_body` bytes.
template <auto handler>
constexpr Route json_route(std::string_view pattern) {
    return {.pattern = pattern,
            .methods = RouteMethods::Post,
            .handler = json_handler<handler>,
            .body_limit = max_json_body,
            .unreadable_body = unreadable_json};
}

} // namespace vantorelle::api
