/*
 * Starts the runtime in the background when an Application is made and hands it out on first use.
 * Builder::build creates the platform application, moves the managed state into it, creates each
 * configured window, then runs the setup step.
 */
#include "shell/shell.hpp"

#include <system_error>

namespace vantorelle::shell {

namespace {

std::future<std::unique_ptr<Runtime>> start_runtime() {
    auto make = [] { return std::make_unique<Runtime>(); };
    try {
        // std::async throws system_error when it cannot start a thread. The fallback then builds
        // the runtime on the calling thread and returns an already-ready future.
        return std::async(std::launch::async, make);
    } catch (const std::system_error&) { // no thread to be had: it is made here
        std::promise<std::unique_ptr<Runtime>> made;
        made.set_value(make());
        return made.get_future();
    }
}

} // namespace

Application::Application(ShellContext context)
    : context_(std::move(context)), pending_runtime_(start_runtime()) {}

Runtime& Application::runtime() {
    // A future can be read only once, so the result is cached in `runtime_`.
    if (!runtime_) runtime_ = pending_runtime_.get();
    return *runtime_;
}

ShellResult<std::unique_ptr<Application>> Builder::build(ShellContext context) {
    auto app = make_application(std::move(context));
    if (!app) return std::unexpected(app.error());
    (*app)->states_ = std::move(states_);
    // Windows exist before setup runs, so the setup step can reach them with get_window.
    for (const WindowConfig& config : (*app)->context().windows) {
        auto window = (*app)->create_window(config);
        if (!window) return std::unexpected(window.error());
    }
    if (setup_) {
        if (auto done = setup_(**app); !done) return std::unexpected(done.error());
    }
    return app;
}

} // namespace vantorelle::shell
