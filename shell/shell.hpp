// The desktop shell: native windows that show web pages, system-wide shortcuts and the event
// loop, behind a small interface so that each operating system has one backend file
// (shell_gtk.cpp here). Public methods are non-virtual and forward to the protected *_impl
// members that a backend overrides.
//
// Thread rule: the shell lives on the thread that built it (the main thread) and every method
// is called there, except the `WindowHandle` of a window, which any thread may call.
#pragma once

#include "core/runtime.hpp"
#include "core/window.hpp"
#include "shell/context.hpp"

#include <any>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vantorelle::shell {

struct ShellError {
    std::string text;
};

template <typename T = void>
using ShellResult = std::expected<T, ShellError>;

// One native window with its page. Owned by the application; others hold weak references.
class Window {
public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    void set_title(const std::string& title) { set_title_impl(title); }
    void maximize() { maximize_impl(); }
    // Runs `script` in the current page; its result and failure are ignored.
    void eval(const std::string& script) { eval_impl(script); }
    // Shows `url` in place of the current page, leaving no history entry for it, as
    // `WindowHandle::replace_page` says.
    void replace_page(const std::string& url) { replace_page_impl(url); }
    // A handle for other threads: its eval is marshalled to the main thread and does nothing
    // once this window is gone.
    std::shared_ptr<WindowHandle> handle() { return handle_impl(); }

protected:
    explicit Window(std::string label) : label_(std::move(label)) {}

    virtual void set_title_impl(const std::string& title) = 0;
    virtual void maximize_impl() = 0;
    virtual void eval_impl(const std::string& script) = 0;
    virtual void replace_page_impl(const std::string& url) = 0;
    virtual std::shared_ptr<WindowHandle> handle_impl() = 0;

private:
    std::string label_;
};

enum class RunEventKind {
    WindowCloseRequested, // a shell window is about to close; the close goes on
    ExitRequested,        // the last shell window is gone; the application will end
    Exit,                 // the event loop has ended
};

struct RunEvent {
    RunEventKind kind;
};

class Application {
public:
    using RunEventHandler = std::function<void(Application&, const RunEvent&)>;

    virtual ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const ShellContext& context() const { return context_; }

    // The asynchronous runtime of the application: servers and their handlers run there. It is
    // made on a thread of its own while the backend starts and the windows are built, since
    // starting its threads held the main thread before any window existed; the first call waits
    // for it.
    Runtime& runtime();

    ShellResult<std::shared_ptr<Window>> create_window(const WindowConfig& config) {
        return create_window_impl(config);
    }
    // The live window of that label, or null.
    std::shared_ptr<Window> get_window(std::string_view label) { return get_window_impl(label); }

    // Registers a key combination ("F5", "CmdOrCtrl+R", "Shift+Alt+X") with the system, so
    // that `handler` runs on the main thread on every press, whichever program has the focus.
    // Fails when the system refuses it, for instance because another program holds it.
    ShellResult<> register_global_shortcut(std::string_view accelerator,
                                           std::function<void()> handler) {
        return register_global_shortcut_impl(accelerator, std::move(handler));
    }

    // Runs the event loop on the calling (main) thread until the last shell window is gone,
    // reporting run events to `handler`. SIGTERM, SIGINT and SIGHUP close every shell window as
    // its close button does, with the same run events; the signal that did is returned, nothing
    // when the windows were closed otherwise.
    std::optional<int> run(RunEventHandler handler) {
        handler_ = std::move(handler);
        std::optional<int> signal = run_impl();
        emit({RunEventKind::Exit});
        return signal;
    }

protected:
    explicit Application(ShellContext context);

    // For backends: reports an event to the run-event handler, if one is installed.
    void emit(const RunEvent& event) {
        if (handler_) handler_(*this, event);
    }

    virtual ShellResult<std::shared_ptr<Window>> create_window_impl(const WindowConfig&) = 0;
    virtual std::shared_ptr<Window> get_window_impl(std::string_view label) = 0;
    virtual ShellResult<> register_global_shortcut_impl(std::string_view accelerator,
                                                        std::function<void()> handler) = 0;
    virtual std::optional<int> run_impl() = 0;

private:
    friend class Builder;

    ShellContext context_;
    // What the builder was given to manage: held for the application's lifetime.
    std::unordered_map<std::type_index, std::any> states_;
    RunEventHandler handler_;
    // Outlive the backend's windows, which is safe: the window handles that its tasks hold
    // neither own a window nor touch one off the main thread.
    std::future<std::unique_ptr<Runtime>> pending_runtime_; // until the first `runtime()`
    std::unique_ptr<Runtime> runtime_;
};

// Builds the platform's application for `context`; fails when the platform cannot show
// windows (no display, for instance).
ShellResult<std::unique_ptr<Application>> make_application(ShellContext context);

// Assembles an application: state to hand over, a setup step, then `build`.
class Builder {
public:
    using SetupFn = std::function<ShellResult<>(Application&)>;

    template <typename T>
    Builder& manage(T state) {
        states_.insert_or_assign(typeid(T), std::any(std::move(state)));
        return *this;
    }
    Builder& setup(SetupFn fn) {
        setup_ = std::move(fn);
        return *this;
    }

    // Creates the application and the windows of `context`, then runs the setup step once.
    // Any failure, the setup step's included, fails the build, and no window is left.
    ShellResult<std::unique_ptr<Application>> build(ShellContext context);

private:
    std::unordered_map<std::type_index, std::any> states_;
    SetupFn setup_;
};

} // namespace vantorelle::shell
