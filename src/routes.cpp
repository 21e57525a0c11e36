#include "src/routes.hpp"

#include "api/handlers.hpp"
#include "api/types.hpp"
#include "core/static_files.hpp"
#include "src/child_servers.hpp"

namespace vantorelle {

namespace {

net::awaitable<Response> serve_static(const AppState& state, const Request& request,
                                      std::string_view) {
    if (auto answer = static_answer(state, request.target())) co_return std::move(*answer);
    co_return co_await module_page(state);
}

constexpr BodyLimit json = api::max_json_body;

// A body that could not be read, on a route that reads JSON: refused the way its reader refuses
// bodies, the media type first.
Response unreadable_json(const Request& request, std::string_view reason) {
    return api::refusal_response(api::unread_body_refusal(request.content_type(), reason));
}

// A POST route whose handler reads its body as JSON.
constexpr Route json_route(std::string_view pattern, Handler handler) {
    return {pattern, RouteMethods::Post, handler, json, false, unreadable_json};
}

// The file interface takes raw bytes up to a limit of its own; a longer body is refused before
// the handler sees it.
net::awaitable<Response> file_route(const AppState& state, const Request& request,
                                    std::string_view file) {
    if (request.body_over_limit) co_return api::refusal_response(api::body_length_refusal());
    co_return co_await api::file_handler(std::move(state), request, file);
}

constexpr Route routes[] = {
    json_route("/api/embed", api::embed_handler),
    json_route("/api/useConfig", api::use_config_handler),
    {"/api/get-config", RouteMethods::Post, api::get_config_handler, json},
    {"/api/file/*file", RouteMethods::Post, file_route, api::max_file_body, true,
     api::file_body_unreadable},
    json_route("/api/current-directory", api::current_directory_handler),
    json_route("/api/run", api::run_handler),
    json_route("/api/run/status", api::run_status_handler),
    json_route("/api/run/stop", api::run_stop_handler),
    {"/api/run/stopAll", RouteMethods::Post, api::stop_all_handler, json},
    json_route("/api/newServer", new_server_handler),
    json_route("/api/stop", stop_server_handler),
    json_route("/api/explorer", api::explorer_handler),
    {"/*path", RouteMethods::GetHead, serve_static, json},
    {"/", RouteMethods::GetHead, serve_static, json},
};

} // namespace

std::span<const Route> route_table() {
    return routes;
}

std::shared_ptr<const Router> build_router(AppState state) {
    return std::make_shared<const Router>(std::move(state), route_table());
}

} // namespace vantorelle
