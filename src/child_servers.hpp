// Further servers on other ports, started and stopped through the control interface.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"

#include <string_view>

namespace vantorelle {

// POST /api/newServer and POST /api/stop.
net::awaitable<Response> new_server_handler(AppState state, const Request& request,
                                            std::string_view);
net::awaitable<Response> stop_server_handler(AppState state, const Request& request,
                                             std::string_view);

} // namespace vantorelle
