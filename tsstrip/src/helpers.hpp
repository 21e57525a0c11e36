// The functions that lowered decorators and `using` declarations call, appended once to a module
// that needs them. They are function declarations, so the whole module sees them however late
// they come, and the module's own lines stay where they were.
#pragma once

#include <cstdint>
#include <string>

namespace tsstrip::detail {

enum Helper : std::uint32_t {
    HelperDecorate = 1 << 0,
    HelperParam = 1 << 1,
    HelperAddDisposableResource = 1 << 2,
    HelperDisposeResources = 1 << 3,
    HelperEsDecorate = 1 << 4,
    HelperRunInitializers = 1 << 5,
    HelperSetFunctionName = 1 << 6,
    HelperPropKey = 1 << 7,
};

// The helpers named by `bits`, one a line, each line ending with "\n".
void append_helpers(std::string& out, std::uint32_t bits);

} // namespace tsstrip::detail
