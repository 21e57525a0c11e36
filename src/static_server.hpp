// The main server: launched on 127.0.0.1 once the window exists, it serves the program's routes
// for the life of the process.
#pragma once

#include "core/app_state.hpp"
#include "core/router.hpp"
#include "core/runtime.hpp"
#include "core/server.hpp"
#include "core/window.hpp"

#include <future>
#include <memory>
#include <string>

namespace vantorelle {

// "http://" + address + ":" + port + "/?hasEmbeding=" + "true" or "false".
std::string start_url(const tcp::endpoint& endpoint, bool has_embedding);

// Starts the main server on 127.0.0.1 with a port that the system chooses, serving as a detached
// task of `runtime`: prints "🚀 Static server on " + the start URL and makes `window` load it;
// when binding fails, prints the failure and leaves the window on its page. With
// `has_embedding` known, all of it but the serving is done before this returns; still pending
// (the first-start work may be unpacking the code folder), a task of the runtime waits for it
// first, on the blocking pool.
void launch_static_server(Runtime& runtime, std::shared_ptr<WindowHandle> window, AppState state,
                          std::shared_future<bool> has_embedding);
void launch_static_server(Runtime& runtime, std::shared_ptr<WindowHandle> window, AppState state,
                          bool has_embedding);

// Serves `router` on `listener` for the life of the process; prints the error that ends it.
net::awaitable<void> run_static_server(tcp::acceptor listener,
                                       std::shared_ptr<const Router> router);

} // namespace vantorelle
