#include "api/handlers.hpp"

#include "api/types.hpp"

namespace vantorelle::api {

Response refusal_response(const Refusal& refusal) {
    return make_response(static_cast<http::status>(refusal.status), "text/plain; charset=utf-8",
                         refusal.text);
}

Response not_yet_available() {
    return make_response(http::status::not_implemented, "text/plain", "Pas encore disponible");
}

template <typename T>
Response placeholder_for(const Request& request) {
    auto body =
        extract_json<T>(request.content_type(), request.message.body(), request.body_over_limit);
    if (!body) return refusal_response(body.error());
    return not_yet_available();
}

// FIXME: each handler below reads its request and answers 501 until it is written.

net::awaitable<Response> run_handler(AppState, const Request& request, std::string_view) {
    co_return placeholder_for<RunReq>(request);
}

net::awaitable<Response> run_status_handler(AppState, const Request& request, std::string_view) {
    co_return placeholder_for<ProcIdReq>(request);
}

net::awaitable<Response> run_stop_handler(AppState, const Request& request, std::string_view) {
    co_return placeholder_for<ProcIdReq>(request);
}

net::awaitable<Response> stop_all_handler(AppState, const Request&, std::string_view) {
    co_return not_yet_available();
}

} // namespace vantorelle::api
