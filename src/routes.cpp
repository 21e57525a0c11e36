#include "src/routes.hpp"

#include "api/handlers.hpp"
#include "api/types.hpp"
#include "core/static_files.hpp"
#include "src/child_servers.hpp"

namespace vantorelle {

namespace {

net::awaitable<Response> serve_static(AppState state, const Request& request, std::string_view) {
    co_return co_await static_handler(state, request.target());
}

constexpr BodyLimit json = api::max_json_body;

constexpr Route routes[] = {
    {"/api/embed", RouteMethods::Post, api::embed_handler, json},
    {"/api/useConfig", RouteMethods::Post, api::use_config_handler, json},
    {"/api/get-config", RouteMethods::Post, api::get_config_handler, json},
    {"/api/file/*file", RouteMethods::Post, api::file_handler, no_body_limit, true},
    {"/api/current-directory", RouteMethods::Post, api::current_directory_handler, json},
    {"/api/run", RouteMethods::Post, api::run_handler, json},
    {"/api/run/status", RouteMethods::Post, api::run_status_handler, json},
    {"/api/run/stop", RouteMethods::Post, api::run_stop_handler, json},
    {"/api/run/stopAll", RouteMethods::Post, api::stop_all_handler, json},
    {"/api/newServer", RouteMethods::Post, new_server_handler, json},
    {"/api/stop", RouteMethods::Post, stop_server_handler, json},
    {"/api/explorer", RouteMethods::Post, api::explorer_handler, json},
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
