#include "src/child_servers.hpp"

#include "api/handlers.hpp"
#include "api/processes.hpp"
#include "api/types.hpp"
#include "core/log_failure.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "src/routes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantorelle {

namespace {

namespace fs = std::filesystem;

Response server_reply(http::status status, std::optional<std::uint16_t> port, std::string message) {
    const api::ServerReply reply{
        .ok = status == http::status::ok, .port = port, .message = std::move(message)};
    return make_response(status, "application/json", api::serialize_server_reply(reply));
}

} // namespace

std::pair<StopSender, StopReceiver> make_stop_channel(net::any_io_executor executor) {
    // Room for the one value, so that sending never waits for the receiver.
    auto channel = std::make_shared<StopChannel>(std::move(executor), 1);
    return {StopSender(channel), channel};
}

net::awaitable<Response> new_server_handler(const AppState& state, const Request&,
                                            api::NewServerReq wanted) {
    // Relative folders stay relative: they mean the process's current directory, now and in
    // every later request of the new server.
    const fs::path code(wanted.code);
    const fs::path executable(wanted.executable);
    if (!platform::is_directory(code))
        co_return server_reply(http::status::bad_request, std::nullopt,
                               "'code' n'est pas un dossier: " + wanted.code);
    if (!platform::is_directory(executable))
        co_return server_reply(http::status::bad_request, std::nullopt,
                               "'executable' n'est pas un dossier: " + wanted.executable);

    AppState child =
        AppState::make(code, executable, platform::current_directory().value_or(fs::path(".")),
                       state.child_servers);
    auto slot = std::make_shared<StopSlot>();
    slot->processes = child.processes;
    child.own_stop_handle = slot;

    // The server outlives this request: it runs where the runtime runs its long-lived tasks.
    const net::any_io_executor tasks = task_executor(co_await net::this_coro::executor);
    const std::uint16_t requested = wanted.port.value_or(0);
    auto listener = bind_listener(tasks, "127.0.0.1", requested);
    if (!listener)
        co_return server_reply(http::status::internal_server_error, std::nullopt,
                               "Bind échoué sur le port " + std::to_string(requested) + ": " +
                                   error_code_text(listener.error()));
    boost::system::error_code ec;
    const std::uint16_t port = listener->local_endpoint(ec).port();
    if (ec)
        co_return server_reply(http::status::internal_server_error, std::nullopt,
                               error_code_text(ec));
    child.own_port = port;

    auto router = build_router(child);
    auto [sender, receiver] = make_stop_channel(tasks);
    {
        std::lock_guard lock(slot->mutex);
        slot->sender.emplace(std::move(sender));
    }
    // Registered before the task starts and before the answer, so that whoever has the answer
    // can stop the server by its port; connections that come first wait in the listen queue.
    state.child_servers->insert_or_assign(port, slot);
    net::co_spawn(tasks,
                  run_child_server(std::move(*listener), std::move(router), state.child_servers,
                                   std::move(receiver), port),
                  LogFailure{"child server"});

    co_return server_reply(http::status::ok, port,
                           "Nouveau serveur lancé sur http://127.0.0.1:" + std::to_string(port));
}

net::awaitable<Response> stop_server_handler(const AppState& state, const Request&,
                                             api::StopServerReq body) {
    std::shared_ptr<StopSlot> slot;
    std::optional<std::uint16_t> port = body.port;
    if (port) {
        // A copy of the slot's reference: the registry's lock is released before the slot's
        // mutex is taken.
        auto found = state.child_servers->find(*port);
        if (!found)
            co_return server_reply(http::status::not_found, port,
                                   "Serveur inconnu (port non enregistré)");
        slot = std::move(*found);
    } else {
        if (!state.own_stop_handle)
            co_return server_reply(
                http::status::bad_request, std::nullopt,
                "Ce serveur ne peut pas être arrêté via /api/stop sans préciser { port }");
        slot = state.own_stop_handle;
        port = state.own_port;
    }

    std::unique_lock lock(slot->mutex);
    std::optional<StopSender> sender = std::exchange(slot->sender, std::nullopt);
    lock.unlock();
    if (!sender) co_return server_reply(http::status::ok, port, "Déjà en cours d'arrêt ou arrêté");
    std::move(*sender).send();
    // A server that stops itself still sends this answer: its requests in flight finish.
    co_return server_reply(http::status::ok, port,
                           body.port ? "Demande d'arrêt envoyée au serveur " + std::to_string(*port)
                                     : std::string("Demande d'arrêt envoyée (ce serveur)"));
}

net::awaitable<void> wait_stop_signal(StopReceiver receiver) {
    // A value, a closed channel and a cancellation all end the wait alike.
    co_await receiver->async_receive(net::as_tuple(net::use_awaitable));
}

net::awaitable<void> run_child_server(tcp::acceptor listener, std::shared_ptr<const Router> router,
                                      std::shared_ptr<ChildServerRegistry> child_servers,
                                      StopReceiver receiver, std::uint16_t port) {
    const std::string name = "child server " + std::to_string(port);
    // Kept past serving for what follows it: the server's programs and its own slot.
    AppState state = router->state();
    // Named first: g++ 12 destroys a temporary twice when it is created inside a co_await
    // expression.
    StopSignal stop = [receiver] { return wait_stop_signal(receiver); };
    try {
        co_await serve(std::move(listener), std::move(router), std::move(stop));
    } catch (...) {
        platform::print_err(name + " error: " + failure_text(std::current_exception()));
    }

    // Nothing could reach the programs that this server started once it is gone.
    auto stop_programs = [state] { stop_all_processes(state); };
    co_await run_blocking(std::move(stop_programs));

    // A server that was started on this port after this one stopped listening holds the entry
    // now, and must stay stoppable by its port.
    child_servers->erase_if(
        port, [&](const std::shared_ptr<StopSlot>& slot) { return slot == state.own_stop_handle; });
    platform::print_out("🛑 " + name + " stopped");
}

void stop_all_servers_processes(const AppState& state) {
    stop_all_processes(state);
    if (!state.child_servers) return;
    for (const std::shared_ptr<StopSlot>& slot : state.child_servers->snapshot()) {
        AppState child;
        child.processes = slot->processes;
        stop_all_processes(child);
    }
}

} // namespace vantorelle
