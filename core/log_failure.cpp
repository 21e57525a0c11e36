/*
 * Turns exceptions and error codes into one-line text, and logs to standard error the exceptions
 * that end detached tasks.
 */
#include "core/log_failure.hpp"

#include "platform/console.hpp"
#include "platform/system.hpp"

#include <boost/system/system_error.hpp>

namespace vantorelle {

std::string error_code_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return platform::error_text(ec.value());
    return ec.message();
}

std::string failure_text(std::exception_ptr failure) {
    try {
        // Rethrowing is how the exception's type is found. system_error derives from
        // std::exception, so it is caught first to get its error code's text.
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return error_code_text(e.code());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void LogFailure::operator()(std::exception_ptr failure) const {
    if (failure) platform::print_err("❌ " + std::string(task) + ": " + failure_text(failure));
}

} // namespace vantorelle
