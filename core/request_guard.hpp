// Refusal of requests that do not come from this server's own pages.
//
// Any web site open in the user's browser can send requests to 127.0.0.1, and with DNS
// rebinding a hostile site even becomes same-origin with it. So every request must name this
// server in its Host header, and a POST to the control interface that carries an Origin must
// come from this server's own origin; one that carries Sec-Fetch-Site must not come from
// another site or another port.
#pragma once

#include "core/http.hpp"

#include <cstdint>
#include <optional>

namespace vantorelle {

// The refusal to send instead of serving a request to the server bound to `port`, or nullopt
// when the request may go on. Allowed hosts: 127.0.0.1:PORT, localhost:PORT and [::1]:PORT.
std::optional<Response> guard_request(const http::request_header<>& header, std::uint16_t port);

} // namespace vantorelle
