// The step in front of every route that answers requests for TypeScript modules itself.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"
#include "platform/system.hpp"

#include <optional>
#include <string>

namespace vantorelle {

// A module that the TypeScript step answers with.
struct ModuleFile {
    enum class Kind {
        TypeScript, // transpiled (and cached)
        JavaScript, // a .js file named without its extension, sent as it is
    };
    Kind kind;
    std::string path; // the system's own text for the file's path
    platform::FileInfo info;
    std::string code_folder; // where the request found it, as the system's own text
};

// The module that the request names in `state`'s code folder, or nullopt to pass the request on
// unchanged to the route's handler (or to the router's 405 answer). Looks at the request path
// only, never at the method, the headers or the body. Only looks at files: a request that names
// no module costs no more than a test of a path or two.
std::optional<ModuleFile> find_module(const AppState& state, const Request& request);

// The answer with `module`: its JavaScript, or 500 when it cannot be read or transpiled.
net::awaitable<Response> serve_module(ModuleFile module);

} // namespace vantorelle
