// The program's window "main": building the shell application over the main server's state,
// the setup step, the two reload keys and the stop of every started program at exit.
#pragma once

#include "core/app_state.hpp"
#include "shell/shell.hpp"
#include "src/startup.hpp"

#include <expected>
#include <future>
#include <memory>

namespace vantorelle::shell {

// Builds the application and runs its event loop on the calling (main) thread until the
// window is closed, or until SIGTERM, SIGINT or SIGHUP closed it. Gives the program's exit code:
// 0, or 128 + the signal. Fails when the application could not be built ("error while building
// yarnu app: ...") or its window could not be created ("failed to create main window: ...").
std::expected<int, StartupError> run_application(AppState state,
                                                 std::shared_future<bool> has_embedding);

// The setup step: titles the window after the executable, maximises it, registers "F5" and
// "CmdOrCtrl+R" as system-wide reload keys and starts the main server on the runtime. A key
// that cannot be registered fails it before the server is started; so does a main window that
// cannot be created, since nothing of the application is usable without it.
std::expected<void, StartupError> setup_main_window(Application& app, const AppState& state,
                                                    std::shared_future<bool> has_embedding);

// What both reload keys do: reload the page that the window shows, if the window still exists.
void reload_main_window(const std::weak_ptr<Window>& window);

// Stops every program that a server of the process started (the main server and its child
// servers) when the window is asked to close and when the application is asked to exit;
// ignores every other event.
void handle_run_event(const AppState& state, const RunEvent& event);

} // namespace vantorelle::shell
