// What the servers may do with a shell window. The shell implements it; tests use a recorder.
#pragma once

#include <string>

namespace vantorelle {

class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    // Evaluates `script` in the window's page; the outcome is ignored. Callable from any
    // thread: the shell marshals the call to the window's own thread. Does nothing once the
    // window is gone.
    virtual void eval(std::string script) = 0;
};

} // namespace vantorelle
