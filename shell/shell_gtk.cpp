// The shell on GTK 3 and WebKitGTK, with system-wide keys through keybinder (X11 only, so GTK
// is kept on its X11 backend, also under Wayland).
#include "shell/accelerator.hpp"
#include "shell/gtk_compat.hpp"
#include "shell/shell.hpp"

#include <array>
#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <map>
#include <thread>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace vantorelle::shell {

namespace {

// The context's assets are served under this scheme: "/index.html" is loaded as
// vantorelle://localhost/index.html.
constexpr const char* asset_scheme = "vantorelle";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectUnref>;

void dispatch_to_main(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The thread that the shell lives on, once it is made.
std::thread::id shell_thread;

// Reaches a window from any thread. It holds no strong reference and looks the window up only
// on the main thread, so it may outlive the window and the application alike. Called on the
// main thread, it acts at once: the event loop may not run yet (during the setup step).
class MarshalledWindowHandle final : public WindowHandle {
public:
    explicit MarshalledWindowHandle(std::weak_ptr<Window> window) : window_(std::move(window)) {}

    void eval(std::string script) override {
        on_main([window = window_, script = std::move(script)] {
            if (auto live = window.lock()) live->eval(script);
        });
    }
    void replace_page(std::string url) override {
        on_main([window = window_, url = std::move(url)] {
            if (auto live = window.lock()) live->replace_page(url);
        });
    }

private:
    template <typename Fn>
    static void on_main(Fn&& fn) {
        if (std::this_thread::get_id() == shell_thread)
            fn();
        else
            dispatch_to_main(std::forward<Fn>(fn));
    }

    std::weak_ptr<Window> window_;
};

std::string page_address(const std::string& url) {
    if (url.starts_with('/')) return std::string(asset_scheme) + "://localhost" + url;
    return url;
}

using AssetMap = std::map<std::string, Asset, std::less<>>;

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const AssetMap*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = assets.find(std::string_view(path ? path : ""));
    if (asset == assets.end()) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string_view bytes = asset->second.bytes; // static storage: nothing to free
    GInputStream* stream = g_memory_input_stream_new_from_data(
        bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    std::string mime_type(asset->second.mime_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()),
                                     mime_type.c_str());
    g_object_unref(stream);
}

// Windows that pages open with window.open. They are plain GTK objects that close with their
// page (window.close()) or their close button, and are no shell windows: closing one is no run
// event. The callbacks get GTK objects as data, never a C++ object.
GtkWidget* open_page_window(WebKitWebView* opener, WebKitNavigationAction*, gpointer);

void show_page_window(WebKitWebView* view, gpointer window) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
    gtk_widget_show_all(GTK_WIDGET(window));
}

void close_page_window(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

void retitle_page_window(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

GtkWidget* open_page_window(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
    GtkWidget* view = webkit_web_view_new_with_related_view(opener);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(show_page_window), window);
    g_signal_connect(view, "close", G_CALLBACK(close_page_window), window);
    g_signal_connect(view, "notify::title", G_CALLBACK(retitle_page_window), window);
    g_signal_connect(view, "create", G_CALLBACK(open_page_window), nullptr);
    return view;
}

class GtkShellApplication;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShellApplication& app, const WindowConfig& config, GdkPixbuf* icon);
    ~GtkShellWindow() override;

    // Destroys the native window, as its close button does once the close was requested.
    void close() {
        if (window_) gtk_widget_destroy(window_); // reported by on_destroy
    }

protected:
    void set_title_impl(const std::string& title) override {
        if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }
    void maximize_impl() override {
        if (window_) gtk_window_maximize(GTK_WINDOW(window_));
    }
    void eval_impl(const std::string& script) override {
        if (!view_) return;
        // A script sent while the first page is still on its way can make the engine build the
        // blank page's script context before it asks the server for that page (at start-up, in
        // a web process that is still starting). It waits until the load has started: it then
        // runs as the request goes out, still in the page being left.
        if (first_load_pending_)
            waiting_scripts_.push_back(script);
        else
            GtkCompat::evaluate_javascript(view_, script);
    }
    void replace_page_impl(const std::string& url) override {
        if (!view_) return;
        // Until a first page has committed there is no history entry to leave: loading the
        // address starts at once, where the engine ran a script only after the first page's
        // load (some 170 ms later at start-up).
        if (committed_) {
            GtkCompat::evaluate_javascript(view_, WindowHandle::replace_page_script(url));
            return;
        }
        first_load_pending_ = true;
        webkit_web_view_load_uri(view_, url.c_str());
    }
    std::shared_ptr<WindowHandle> handle_impl() override {
        return std::make_shared<MarshalledWindowHandle>(weak_from_this());
    }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    // Runs the scripts that waited for the first page's load to start.
    void run_waiting_scripts();

    GtkShellApplication& app_;
    GtkWidget* window_ = nullptr; // null once GTK destroyed it
    WebKitWebView* view_ = nullptr;
    bool committed_ = false; // whether a page has committed in the view (it has history)
    // Between `replace_page` on a view without history and the start of that load.
    bool first_load_pending_ = false;
    std::vector<std::string> waiting_scripts_; // in the order they were sent
};

class GtkShellApplication final : public Application {
public:
    GtkShellApplication(ShellContext context, Pixbuf icon)
        : Application(std::move(context)), icon_(std::move(icon)) {
        // A logout, a service manager, kill, Ctrl+C in a terminal or a closed terminal end the
        // program the way its window's close button does, so that the programs that its pages
        // started end with it. glib runs the handler in the event loop, where the close
        // request may block until they have ended; the default action would end this process
        // on the spot. A signal that comes before the loop runs waits for it.
        for (std::size_t i = 0; i < termination_signals.size(); ++i) {
            signal_sources_[i] = {this, termination_signals[i], 0};
            signal_sources_[i].id = g_unix_signal_add(termination_signals[i], on_termination_signal,
                                                      &signal_sources_[i]);
        }
    }
    ~GtkShellApplication() override {
        for (const auto& source : signal_sources_)
            if (source.id) g_source_remove(source.id); // glib restores the default action
        for (const auto& shortcut : shortcuts_)
            keybinder_unbind(shortcut->keystring.c_str(), &GtkShellApplication::on_shortcut);
        windows_.clear();
    }

    // From the windows: the close button was pressed, or the window is gone.
    void window_close_requested() { emit({RunEventKind::WindowCloseRequested}); }
    void window_destroyed(const std::string& label) {
        windows_.erase(label); // runs the window's destructor
        if (windows_.empty() && running_) {
            emit({RunEventKind::ExitRequested});
            running_ = false;
            gtk_main_quit();
        }
    }

protected:
    ShellResult<std::shared_ptr<Window>> create_window_impl(const WindowConfig& config) override {
        if (windows_.contains(config.label))
            return std::unexpected(ShellError{"a window labelled " + config.label + " exists"});
        auto window = std::make_shared<GtkShellWindow>(*this, config, icon_.get());
        windows_.emplace(config.label, window);
        return window;
    }

    std::shared_ptr<Window> get_window_impl(std::string_view label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

    ShellResult<> register_global_shortcut_impl(std::string_view accelerator,
                                                std::function<void()> handler) override {
        auto parsed = parse_accelerator(accelerator);
        if (!parsed) return std::unexpected(parsed.error());
        auto shortcut = std::make_unique<Shortcut>(keystring(*parsed), std::move(handler));
        // keybinder reports a refused XGrabKey (the key is held by another client) as FALSE.
        if (!keybinder_bind(shortcut->keystring.c_str(), &GtkShellApplication::on_shortcut,
                            shortcut.get()))
            return std::unexpected(ShellError{"failed to register global shortcut " +
                                              std::string(accelerator) +
                                              ": the key is held by another program"});
        shortcuts_.push_back(std::move(shortcut));
        return {};
    }

    std::optional<int> run_impl() override {
        if (windows_.empty()) return std::nullopt;
        running_ = true;
        gtk_main();
        return exit_signal_;
    }

private:
    static constexpr std::array<int, 3> termination_signals = {SIGTERM, SIGINT, SIGHUP};

    struct SignalSource {
        GtkShellApplication* app;
        int signal;
        guint id;
    };

    static gboolean on_termination_signal(gpointer data) {
        auto* source = static_cast<SignalSource*>(data);
        source->app->close_for_signal(source->signal);
        return G_SOURCE_CONTINUE;
    }

    // Every shell window is asked to close and goes, as under its close button: the close
    // request first, then, once the last one has gone, the exit request and the loop's end.
    void close_for_signal(int signal) {
        if (!exit_signal_) exit_signal_ = signal; // the first one is what the program reports
        const auto windows = windows_;            // each one leaves `windows_` as it goes
        for (const auto& [label, window] : windows) {
            window_close_requested();
            window->close();
        }
    }

    struct Shortcut {
        std::string keystring;
        std::function<void()> handler;
    };

    static void on_shortcut(const char*, void* data) { static_cast<Shortcut*>(data)->handler(); }

    // keybinder's spelling: "<Ctrl><Shift>r", "F5". Letters in lower case, since an upper-case
    // key name would ask for Shift as well.
    static std::string keystring(const Accelerator& accelerator) {
        std::string text;
        if (accelerator.modifiers & modifier_control) text += "<Ctrl>";
        if (accelerator.modifiers & modifier_alt) text += "<Alt>";
        if (accelerator.modifiers & modifier_shift) text += "<Shift>";
        if (accelerator.modifiers & modifier_super) text += "<Super>";
        if (accelerator.key.size() == 1)
            text += static_cast<char>(g_ascii_tolower(accelerator.key[0]));
        else
            text += accelerator.key;
        return text;
    }

    Pixbuf icon_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
    // Each Shortcut is the data of its keybinder callback, so its address must not change.
    std::vector<std::unique_ptr<Shortcut>> shortcuts_;
    bool running_ = false;
    std::array<SignalSource, termination_signals.size()> signal_sources_{};
    std::optional<int> exit_signal_; // the signal that closed the windows
};

GtkShellWindow::GtkShellWindow(GtkShellApplication& app, const WindowConfig& config,
                               GdkPixbuf* icon)
    : Window(config.label), app_(app) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
    if (icon) gtk_window_set_icon(GTK_WINDOW(window_), icon);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkCompat::allow_script_windows(view_);
    g_signal_connect(view_, "create", G_CALLBACK(open_page_window), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);

    // A new view already shows a blank page: loading about:blank would only add a navigation,
    // which the engine carries out before the next address set at start-up (some 15 ms).
    if (config.url != "about:blank")
        webkit_web_view_load_uri(view_, page_address(config.url).c_str());
    gtk_widget_show_all(window_);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
}

GtkShellWindow::~GtkShellWindow() {
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->app_.window_close_requested();
    return FALSE; // the close goes on
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) window->committed_ = true;
    // Any load's start will do: the page that the scripts were meant for is still shown.
    window->run_waiting_scripts();
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                        gpointer self) {
    static_cast<GtkShellWindow*>(self)->run_waiting_scripts();
    return FALSE; // the engine shows its error page
}

void GtkShellWindow::run_waiting_scripts() {
    first_load_pending_ = false;
    for (const std::string& script : std::exchange(waiting_scripts_, {}))
        GtkCompat::evaluate_javascript(view_, script);
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    g_signal_handlers_disconnect_by_data(window->view_, window);
    g_signal_handlers_disconnect_by_data(window->window_, window);
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->app_.window_destroyed(window->label()); // may delete `window`: last statement
}

} // namespace

ShellResult<std::unique_ptr<Application>> make_application(ShellContext context) {
    // keybinder grabs keys through X11; under Wayland GTK then runs through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(ShellError{"cannot open the X11 display " +
                                          std::string(display ? display : "(unset)")});
    }
    keybinder_init();
    shell_thread = std::this_thread::get_id();

    // The default web context lives as long as the process, so the scheme gets its own copy
    // of the asset table rather than a pointer into the application.
    static bool scheme_registered = false;
    if (!scheme_registered) {
        webkit_web_context_register_uri_scheme(
            webkit_web_context_get_default(), asset_scheme, serve_asset,
            new AssetMap(context.assets),
            [](gpointer data) { delete static_cast<AssetMap*>(data); });
        scheme_registered = true;
    }

    GBytes* pixels =
        g_bytes_new(context.default_window_icon.data(), context.default_window_icon.size());
    Pixbuf icon(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size,
                                          icon_size * 4));
    g_bytes_unref(pixels);
    return std::make_unique<GtkShellApplication>(std::move(context), std::move(icon));
}

} // namespace vantorelle::shell
