#include "core/ts_middleware.hpp"

namespace vantorelle {

// FIXME: modules are not transpiled yet; every request passes on.
net::awaitable<std::optional<Response>> ts_transpile_middleware(const AppState&, const Request&) {
    co_return std::nullopt;
}

} // namespace vantorelle
