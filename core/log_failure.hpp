// What a detached task does with an exception that escapes it: every `co_spawn` whose result
// nobody awaits completes with `LogFailure`, so that no failure is dropped silently.
#pragma once

#include <boost/system/error_code.hpp>
#include <exception>
#include <string>

namespace vantorelle {

// An error code as console lines and replies show it: an operating-system error as the system's
// message + " (os error N)", any other as its category's message.
std::string error_code_text(const boost::system::error_code& ec);

// The message of an exception: `what()`, an error code's text for a system_error.
std::string failure_text(std::exception_ptr failure);

// The completion handler of a detached task: writes "❌ " + `task` + ": " + the failure to
// standard error when the task ends with an exception; nothing when it ends normally. May run on
// any thread.
struct LogFailure {
    const char* task; // a string literal: what the task was doing ("connection", ...)

    void operator()(std::exception_ptr failure) const;
};

} // namespace vantorelle
