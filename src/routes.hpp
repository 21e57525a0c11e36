// The routes that every server of the program serves: the control routes under /api/ and the
// two routes of the code folder.
#pragma once

#include "core/app_state.hpp"
#include "core/router.hpp"

#include <memory>
#include <span>

namespace vantorelle {

// The routes of `build_router`, in the order in which they are added.
std::span<const Route> route_table();

// A router over `state` with the routes of `route_table()`. Never fails.
std::shared_ptr<const Router> build_router(AppState state);

} // namespace vantorelle
