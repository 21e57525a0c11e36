#include "api/handlers.hpp"

#include "api/types.hpp"

namespace vantorelle::api {

Response refusal_response(const Refusal& refusal) {
    return make_response(static_cast<http::status>(refusal.status), "text/plain; charset=utf-8",
                         refusal.text);
}

} // namespace vantorelle::api
