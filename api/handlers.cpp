/*
 * Shared answers of the control interface: body refusals as plain UTF-8 text with their own
 * status, and the reply for a pool task that ended without a result.
 */
#include "api/handlers.hpp"

#include "api/json_route.hpp"
#include "api/types.hpp"
#include "core/log_failure.hpp"
#include "platform/console.hpp"

namespace vantorelle::api {

Response refusal_response(const Refusal& refusal) {
    // The refusal's numeric status becomes the reply's status as it is, so a 400 or 422 reaches
    // the client unchanged.
    return make_response(static_cast<http::status>(refusal.status), "text/plain; charset=utf-8",
                         refusal.text);
}

std::string join_error_message(std::string_view route, std::exception_ptr failure) {
    platform::print_err("❌ " + std::string(route) + ": " + failure_text(failure));
    return "Join error: background task failed";
}

Response unreadable_json(const Request& request, std::string_view reason) {
    return refusal_response(unread_body_refusal(request.content_type(), reason));
}

net::awaitable<Response> detail::ready_response(Response response) {
    co_return response;
}

} // namespace vantorelle::api
