// The HTTP server loop: serving a router on a listener (HTTP/1.1, keep-alive, one coroutine per
// connection) until it is told to stop.
#pragma once

#include "core/router.hpp"
#include "core/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

namespace vantorelle {

using tcp = net::ip::tcp;

// Completes when a server is to stop. An empty one never does: that server runs until the
// process ends.
using StopSignal = std::function<net::awaitable<void>()>;

struct ServerLimits {
    std::size_t header_limit = 16 * 1024;           // request line and fields, answered 431
    std::chrono::seconds idle_timeout{60};          // waiting for the next request's header
    std::chrono::seconds io_timeout{60};            // reading one body, writing one answer
    std::chrono::milliseconds linger_timeout{2000}; // draining an unread body before closing
};

// Serves `router` on `listener` until `stop` completes, then stops accepting, lets each open
// connection finish the request it is serving, closes the idle ones, and completes once every
// connection is closed. Every request must name the listener's own port in its Host header
// (core/request_guard.hpp). Throws boost::system::system_error when accepting fails for good.
net::awaitable<void> serve(tcp::acceptor listener, std::shared_ptr<const Router> router,
                           StopSignal stop = {}, ServerLimits limits = {});

// Binds a listener on the first address of `host`:`port` that takes one; port 0 lets the system
// choose. A port whose last connections are still closing can be bound again; one that a socket
// listens on cannot.
std::expected<tcp::acceptor, boost::system::error_code>
bind_listener(net::any_io_executor executor, std::string_view host, std::uint16_t port);

} // namespace vantorelle
