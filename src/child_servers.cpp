#include "src/child_servers.hpp"

#include "api/handlers.hpp"
#include "api/types.hpp"

namespace vantorelle {

// FIXME: child servers are not started yet; both routes read their request and answer 501.

net::awaitable<Response> new_server_handler(AppState, const Request& request, std::string_view) {
    co_return api::placeholder_for<api::NewServerReq>(request);
}

net::awaitable<Response> stop_server_handler(AppState, const Request& request, std::string_view) {
    co_return api::placeholder_for<api::StopServerReq>(request);
}

} // namespace vantorelle
