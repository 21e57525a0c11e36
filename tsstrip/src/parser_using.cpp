#include "helpers.hpp"
#include "parser_helpers.hpp"

#include <string>

namespace tsstrip::detail {

// `using` and `await using` declarations. The statement list that holds them runs inside
// try/catch/finally around one disposal environment (`env_<n>`), as TypeScript's output does:
// each declaration becomes `const`, its initialisers go through __addDisposableResource, and the
// finally clause disposes of them in reverse order, folding errors into a SuppressedError.

std::string env_using_declaration(std::uint32_t id) {
    return " const env_" + std::to_string(id) +
           " = { stack: [], error: void 0, hasError: false }; try {";
}

// Turns `using` or `await using` into `const`; returns the id of the frame's environment. With
// `opens_here` the try statement starts at this declaration (the module's statements, a for-of
// head) rather than at the opening brace of the list.
std::uint32_t Parser::using_keyword(UsingFrame& frame, bool opens_here) {
    const std::uint32_t start = t().start;
    const bool async = at_kw(Kw::Await);
    if (async) next();
    const std::uint32_t end = t().end;
    next(); // using
    if (quiet()) return 0;
    if (!frame.id) {
        frame.id = ++using_count_;
        if (opens_here) frame.open = start;
    }
    frame.async |= async;
    need_helper(HelperAddDisposableResource | HelperDisposeResources);
    overlay(start, end, "const");
    return frame.id;
}

std::string Parser::using_close(const UsingFrame& frame) const {
    const std::string n = std::to_string(frame.id);
    std::string text = " } catch (e_" + n + ") { env_" + n + ".error = e_" + n + "; env_" + n +
                       ".hasError = true; } finally { ";
    if (frame.async)
        text += "const result_" + n + " = __disposeResources(env_" + n + "); if (result_" + n +
                ") await result_" + n + ";";
    else
        text += "__disposeResources(env_" + n + ");";
    return text + " }";
}

void Parser::close_using_list(UsingFrame& frame, std::uint32_t close) {
    insert(frame.open, env_using_declaration(frame.id), frame.open);
    insert(close, using_close(frame) + " ", close);
}

} // namespace tsstrip::detail
