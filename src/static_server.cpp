#include "src/static_server.hpp"

#include "core/log_failure.hpp"
#include "platform/console.hpp"
#include "src/routes.hpp"

#include <expected>

namespace vantorelle {

using boost::system::error_code;

std::string start_url(const tcp::endpoint& endpoint, bool has_embedding) {
    return "http://" + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
           "/?hasEmbeding=" + (has_embedding ? "true" : "false");
}

net::awaitable<void> run_static_server(tcp::acceptor listener,
                                       std::shared_ptr<const Router> router) {
    try {
        co_await serve(std::move(listener), std::move(router));
    } catch (...) {
        platform::print_err("static server error: " + failure_text(std::current_exception()));
    }
}

namespace {

// Binds the main server, starts it on `executor`'s context and sends the window to it.
void start_and_show(net::any_io_executor executor, WindowHandle& window, AppState state,
                    bool has_embedding) {
    auto router = build_router(std::move(state));

    auto listener = bind_listener(executor, "127.0.0.1", 0);
    error_code ec;
    tcp::endpoint local;
    if (listener) local = listener->local_endpoint(ec);
    if (!listener || ec) {
        platform::print_err("❌ Impossible de démarrer le serveur statique: " +
                            error_code_text(listener ? ec : listener.error()));
        return;
    }

    net::co_spawn(executor, run_static_server(std::move(*listener), std::move(router)),
                  LogFailure{"static server"});

    const std::string url = start_url(local, has_embedding);
    platform::print_out("🚀 Static server on " + url);
    // The page goes first: a script sent to a window that has shown nothing yet makes the engine
    // set up a script context before it asks for the page. The line still lands in the blank
    // page's console, since the served page commits only once the server has answered.
    window.replace_page(url);
    window.eval("console.log('🚀 " + url + "')");
}

net::awaitable<void> launch(std::shared_ptr<WindowHandle> window, AppState state,
                            std::shared_future<bool> pending_embedding) {
    auto wait = [pending_embedding] { return pending_embedding.get(); };
    const bool has_embedding = co_await run_blocking(std::move(wait));
    start_and_show(co_await net::this_coro::executor, *window, std::move(state), has_embedding);
}

} // namespace

void launch_static_server(Runtime& runtime, std::shared_ptr<WindowHandle> window, AppState state,
                          std::shared_future<bool> has_embedding) {
    // The first-start work is nearly always over by the time the window exists: the server then
    // starts from here, and the window, when this is its own thread, goes to it at once rather
    // than after a hop to a worker thread and a wait for the window's event loop.
    if (has_embedding.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        start_and_show(runtime.io().get_executor(), *window, std::move(state), has_embedding.get());
        return;
    }
    net::co_spawn(runtime.io(),
                  launch(std::move(window), std::move(state), std::move(has_embedding)),
                  LogFailure{"static server launch"});
}

void launch_static_server(Runtime& runtime, std::shared_ptr<WindowHandle> window, AppState state,
                          bool has_embedding) {
    std::promise<bool> known;
    known.set_value(has_embedding);
    launch_static_server(runtime, std::move(window), std::move(state), known.get_future().share());
}

} // namespace vantorelle
