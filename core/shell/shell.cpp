/*
 * Makes the application, hands it the managed states, creates each window the context lists, then
 * runs the setup callback. The first failure among these steps comes back as the error.
 */
#include "core/shell/shell.hpp"

namespace vantorelle::shell {

ShellResult<std::unique_ptr<Application>> Builder::build(ShellContext context) {
    auto app = make_application(std::move(context));
    if (!app) return std::unexpected(app.error());
    (*app)->states_ = std::move(states_);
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
