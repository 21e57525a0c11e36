// Further servers on other ports, started and stopped through the control interface. Each one
// serves the routes of every server (src/routes.hpp) over a state of its own, on 127.0.0.1,
// until a stop request reaches its stop slot; it then finishes the requests it has in flight,
// stops the programs it started, leaves the registry and prints "🛑 child server PORT stopped".
#pragma once

#include "api/types.hpp"
#include "core/app_state.hpp"
#include "core/http.hpp"
#include "core/router.hpp"
#include "core/server.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorelle {

// Carries the one stop request of one child server. Thread-safe.
using StopChannel = net::experimental::concurrent_channel<void(boost::system::error_code)>;

// The sending end of a stop channel. Sending consumes it; dropping it unsent closes the channel,
// which ends the server as well, so that a server never waits on a sender that is gone.
//
// NB: The sender only refers to the channel. The receiving task owns it, so that the channel goes
// with the task and never outlives the context it belongs to, while the sender lives in a stop
// slot that the registry may keep beyond the runtime's end.
class StopSender {
public:
    explicit StopSender(std::weak_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&&) = delete;
    ~StopSender() {
        if (auto channel = channel_.lock()) channel->close();
    }

    // Sends the stop. The server may have ended already; that is not an error.
    void send() && {
        if (auto channel = std::exchange(channel_, {}).lock())
            channel->try_send(boost::system::error_code{});
    }

private:
    std::weak_ptr<StopChannel> channel_;
};

// The receiving end, which owns the channel.
using StopReceiver = std::shared_ptr<StopChannel>;

// A new channel whose operations complete on `executor`.
std::pair<StopSender, StopReceiver> make_stop_channel(net::any_io_executor executor);

// The stop of one child server. Held by the registry entry of its port and by every clone of the
// child's state (`own_stop_handle`). `mutex` guards `sender` only, and is never held together
// with a lock of the registry.
struct StopSlot {
    std::mutex mutex;
    // Put in once the server is bound; taken out by the first stop request.
    std::optional<StopSender> sender;
    // The child's own process registry, so that programs it started can be stopped at exit.
    // Set at creation, never changed.
    std::shared_ptr<ProcessRegistry> processes;
};

// POST /api/newServer: starts a child server over the folders of the request and answers with
// its port once it is registered. POST /api/stop: sends the stop of the child server on the
// requested port, or of the requesting server itself when no port is given, and answers at once.
net::awaitable<Response> new_server_handler(const AppState& state, const Request& request,
                                            api::NewServerReq wanted);
net::awaitable<Response> stop_server_handler(const AppState& state, const Request& request,
                                             api::StopServerReq body);

// The task of one child server: serves `router` on `listener` until the stop arrives on
// `receiver`, lets the open connections finish their requests, stops the programs that the
// server started, removes the registry entry of `port` while that entry is still its own, and
// prints the stopped line (after the error line when serving failed).
net::awaitable<void> run_child_server(tcp::acceptor listener, std::shared_ptr<const Router> router,
                                      std::shared_ptr<ChildServerRegistry> child_servers,
                                      StopReceiver receiver, std::uint16_t port);

// Completes when the stop arrives on `receiver`, or when its sender was dropped unsent.
net::awaitable<void> wait_stop_signal(StopReceiver receiver);

// Kills and reaps every program of `state`'s process registry, then of each registered child
// server's, that is not known to have ended; blocks until they have. For the exit of the
// application, when the child servers end with the process.
void stop_all_servers_processes(const AppState& state);

} // namespace vantorelle
