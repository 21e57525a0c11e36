// What a failed operating-system call reports: the call and the system's error code.
// `SysError::text()` renders the code the way every console line and reply shows an
// operating-system error: the system's message, then " (os error N)".
#pragma once

#include <string>

namespace vantorelle::platform {

struct SysError {
    const char* call = ""; // the system call that failed, a string literal ("open", ...)
    int code = 0;

    // "message (os error N)", without the call: what replies and console lines show.
    std::string text() const;
    // "call: message (os error N)", for a log.
    std::string describe() const;
};

// The system's message for an error code followed by " (os error N)".
std::string error_text(int code);

} // namespace vantorelle::platform
