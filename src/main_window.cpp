/*
 * Builds and runs the desktop application. run_application registers the state and installs a
 * setup step, setup_main_window, which reuses or creates the "main" window, titles and maximizes
 * it, binds F5 and CmdOrCtrl+R to reload it, and launches the static server into it. The
 * application's event loop then runs, and on a close or exit request the programs of this server
 * and of every registered child server are stopped.
 */
#include "src/main_window.hpp"

#include "platform/executable_name.hpp"
#include "src/child_servers.hpp"
#include "src/startup.hpp"
#include "src/static_server.hpp"

#include <optional>

namespace vantorelle::shell {

namespace {

// How every failure to build the application reads, a key taken by another program included.
StartupError build_failure(const ShellError& error) {
    return StartupError{"error while building yarnu app: " + error.text};
}

} // namespace

std::expected<int, StartupError> run_application(AppState state,
                                                 std::shared_future<bool> has_embedding) {
    std::optional<StartupError> setup_failure; // the setup step's own, reported as it is
    Builder builder;
    builder.manage(state).setup([&setup_failure, state, has_embedding](Application& app) {
        auto done = setup_main_window(app, state, has_embedding);
        if (done) return ShellResult<>{};
        setup_failure = done.error();
        return ShellResult<>(std::unexpected(ShellError{done.error().message}));
    });
    auto app = builder.build(generate_context());
    if (!app && setup_failure) return std::unexpected(*setup_failure);
    if (!app) return std::unexpected(build_failure(app.error()));
    // A run ended by signal 15 returns 128 + 15 = 143; a normal end returns 0.
    const std::optional<int> signal = (*app)->run(
        [state](Application&, const RunEvent& event) { handle_run_event(state, event); });
    // As shells report a program that a signal ended.
    return signal ? 128 + *signal : 0;
}

std::expected<void, StartupError> setup_main_window(Application& app, const AppState& state,
                                                    std::shared_future<bool> has_embedding) {
    const std::string title = platform::app_display_name();

    std::shared_ptr<Window> window = app.get_window("main");
    if (!window) {
        auto created = app.create_window({.label = "main", .url = "about:blank", .title = title});
        if (!created)
            return std::unexpected(
                StartupError{"failed to create main window: " + created.error().text});
        window = *created;
    }
    window->set_title(title);
    window->maximize();

    for (const char* accelerator : {"F5", "CmdOrCtrl+R"}) {
        auto registered = app.register_global_shortcut(
            accelerator, [target = std::weak_ptr<Window>(window)] { reload_main_window(target); });
        if (!registered) return std::unexpected(build_failure(registered.error()));
    }

    launch_static_server(app.runtime(), window->handle(), state, std::move(has_embedding));
    return {};
}

void reload_main_window(const std::weak_ptr<Window>& window) {
    if (auto live = window.lock()) live->eval("location.reload()");
}

void handle_run_event(const AppState& state, const RunEvent& event) {
    switch (event.kind) {
    case RunEventKind::WindowCloseRequested:
    case RunEventKind::ExitRequested:
        // Blocks until the programs of this server and of each child server have ended.
        stop_all_servers_processes(state);
        break;
    case RunEventKind::Exit:
        break;
    }
}

} // namespace vantorelle::shell
