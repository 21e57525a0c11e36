// The HTTP servers: serving a router on a listener (HTTP/1.1, keep-alive, one coroutine per
// connection), and the launch of the main server that the window shows.
#pragma once

#include "core/router.hpp"
#include "core/runtime.hpp"
#include "core/window.hpp"
#include "src/app_state.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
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

// The text of an error of the system or of the network library: for a system error, the
// system's message + " (os error N)".
std::string error_text(const boost::system::error_code& ec);

// Binds a listener on the first address of `host`:`port` that takes one (an address in use is
// taken over only when no socket listens on it); port 0 lets the system choose.
std::expected<tcp::acceptor, boost::system::error_code>
bind_listener(net::any_io_executor executor, std::string_view host, std::uint16_t port);

// "http://" + address + ":" + port + "/?hasEmbeding=" + "true" or "false".
std::string start_url(const tcp::endpoint& endpoint, bool has_embedding);

// Starts the main server on 127.0.0.1 with a port that the system chooses, as a detached task
// of `runtime`: prints "🚀 Static server on " + the start URL and makes `window` load it; when
// binding fails, prints the failure and leaves the window on its page.
void launch_static_server(Runtime& runtime, std::shared_ptr<WindowHandle> window, AppState state,
                          bool has_embedding);

// Serves `router` on `listener` for the life of the process; prints the error that ends it.
net::awaitable<void> run_static_server(tcp::acceptor listener,
                                       std::shared_ptr<const Router> router);

} // namespace vantorelle
