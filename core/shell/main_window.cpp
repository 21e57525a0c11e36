/*
 * Builds the shell application with the state managed and a setup step, then runs its event loop
 * until the application exits. Setup makes sure a window labelled "main" exists, titles and
 * maximizes it, binds F5 and CmdOrCtrl+R to reload it, and starts the static server in it. Close
 * and exit requests stop every server process that the state keeps.
 */
#include "core/shell/main_window.hpp"

#include "core/child_servers.hpp"
#include "core/server.hpp"
#include "platform/console.hpp"
#include "src/startup.hpp"

#include <cstdlib>

namespace vantorelle::shell {

int run_application(AppState state, bool has_embedding) {
    Builder builder;
    builder.manage(state).setup([state, has_embedding](Application& app) {
        return setup_main_window(app, state, has_embedding);
    });
    auto app = builder.build(generate_context());
    // A failed build prints its error and ends with failure before any event loop runs.
    if (!app) {
        platform::print_err("error while building yarnu app: " + app.error().text);
        return EXIT_FAILURE;
    }
    (*app)->run([state](Application&, const RunEvent& event) { handle_run_event(state, event); });
    return EXIT_SUCCESS;
}

ShellResult<> setup_main_window(Application& app, const AppState& state, bool has_embedding) {
    const std::string title = app_display_name();

    // The window may already exist, because Builder::build creates the windows the context lists
    // before it calls setup; otherwise one is created here on about:blank.
    std::shared_ptr<Window> window = app.get_window("main");
    if (!window) {
        auto created = app.create_window({.label = "main", .url = "about:blank", .title = title});
        if (!created) {
            platform::print_err("failed to create main window: " + created.error().text);
            // Nothing of the application is usable without its window.
            std::_Exit(EXIT_FAILURE);
        }
        window = *created;
    }
    window->set_title(title);
    window->maximize();

    for (const char* accelerator : {"F5", "CmdOrCtrl+R"}) {
        auto registered = app.register_global_shortcut(
            accelerator, [target = std::weak_ptr<Window>(window)] { reload_main_window(target); });
        // The first shortcut that fails to register ends setup with its error, so the static
        // server is then not launched.
        if (!registered) return registered;
    }

    launch_static_server(app.runtime(), window->handle(), state, has_embedding);
    return {};
}

void reload_main_window(const std::weak_ptr<Window>& window) {
    if (auto live = window.lock()) live->eval("location.reload()");
}

void handle_run_event(const AppState& state, const RunEvent& event) {
    switch (event.kind) {
    case RunEventKind::WindowCloseRequested:
    case RunEventKind::ExitRequested:
        stop_all_servers_processes(state);
        break;
    case RunEventKind::Exit:
        break;
    }
}

} // namespace vantorelle::shell
