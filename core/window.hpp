// What the servers may do with a shell window. The shell implements it; tests use a recorder.
#pragma once

#include <string>

namespace vantorelle {

class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    // Evaluates `script` in the window's page; the outcome is ignored. Callable from any
    // thread: the shell marshals the call to the window's own thread (where it acts at once).
    // Does nothing once the window is gone.
    virtual void eval(std::string script) = 0;
    // Shows `url` in place of the window's page, as `window.location.replace(url)` run in the
    // page does: the page left keeps no history entry. Callable from any thread; here by that
    // script, which a shell may do better.
    virtual void replace_page(std::string url) { eval(replace_page_script(url)); }

    static std::string replace_page_script(const std::string& url) {
        return "window.location.replace('" + url + "')";
    }
};

} // namespace vantorelle
