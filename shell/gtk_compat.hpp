// What differs between the GTK and WebKitGTK versions that the GTK backend builds against.
#pragma once

#include <string>
#include <webkit2/webkit2.h>

namespace vantorelle::shell {

class GtkCompat {
public:
    // Runs a script in the page without waiting for its result.
    static void evaluate_javascript(WebKitWebView* view, const std::string& script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
#else
        webkit_web_view_run_javascript(view, script.c_str(), nullptr, nullptr, nullptr);
#endif
    }

    // Pages may open windows with window.open without a click first (the create signal then
    // asks us for the new view).
    static void allow_script_windows(WebKitWebView* view) {
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    }
};

} // namespace vantorelle::shell
