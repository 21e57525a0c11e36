/*
 * Builds the one route table that every server uses: each entry pairs a path pattern and its
 * methods with a handler and a body limit, most /api/ routes through api::json_route and the rest
 * spelt out. build_router wraps a copy of the state and the table into a Router shared as const.
 * The two static routes, any path and "/", come last.
 */
#include "src/routes.hpp"

#include "api/handlers.hpp"
#include "api/json_route.hpp"
#include "api/types.hpp"
#include "core/static_files.hpp"
#include "src/child_servers.hpp"

namespace vantorelle {

namespace {

// Answers from static_answer for the request's target and, when that has nothing, with the module
// page; the wildcard's captured path is not used.
net::awaitable<Response> serve_static(const AppState& state, const Request& request,
                                      std::string_view) {
    if (auto answer = static_answer(state, request.target())) co_return std::move(*answer);
    co_return co_await module_page(state);
}

// The JSON body limit, given to the spelt-out POST routes and to the GET/HEAD static routes alike.
constexpr BodyLimit json = api::max_json_body;

// The file interface takes raw bytes up to a limit of its own; a longer body is refused before
// the handler sees it.
net::awaitable<Response> file_route(const AppState& state, const Request& request,
                                    std::string_view file) {
    if (request.body_over_limit) co_return api::refusal_response(api::body_length_refusal());
    co_return co_await api::file_handler(std::move(state), request, file);
}

constexpr Route routes[] = {
    api::json_route<api::embed_handler>("/api/embed"),
    api::json_route<api::use_config_handler>("/api/useConfig"),
    {"/api/get-config", RouteMethods::Post, api::get_config_handler, json},
    {"/api/file/*file", RouteMethods::Post, file_route, api::max_file_body, true,
     api::file_body_unreadable},
    api::json_route<api::current_directory_handler>("/api/current-directory"),
    api::json_route<api::run_handler>("/api/run"),
    api::json_route<api::run_status_handler>("/api/run/status"),
    api::json_route<api::run_stop_handler>("/api/run/stop"),
    {"/api/run/stopAll", RouteMethods::Post, api::stop_all_handler, json},
    api::json_route<new_server_handler>("/api/newServer"),
    api::json_route<stop_server_handler>("/api/stop"),
    api::json_route<api::explorer_handler>("/api/explorer"),
    {"/*path", RouteMethods::GetHead, serve_static, json},
    {"/", RouteMethods::GetHead, serve_static, json},
};

} // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const Route> route_table() {
    return routes;
}

std::shared_ptr<const Router> build_router(AppState state) {
    return std::make_shared<const Router>(std::move(state), route_table());
}

} // namespace vantorelle
