#include "helpers.hpp"
#include "lower.hpp"

#include <string>

namespace tsstrip::detail {

// `using` and `await using` declarations. The statement list that holds them runs inside
// try/catch/finally around one disposal environment (`env_<n>`), as TypeScript's output does:
// each declaration becomes `const`, its initialisers go through __addDisposableResource, and the
// finally clause disposes of them in reverse order, folding errors into a SuppressedError.

std::uint32_t lower_using(LowerContext ctx, UsingFrame& frame, std::uint32_t start,
                          std::uint32_t end, bool async, bool opens_here, std::uint32_t& count) {
    if (!frame.id) {
        frame.id = ++count;
        if (opens_here) frame.open = start;
    }
    frame.async |= async;
    ctx.need_helper(HelperAddDisposableResource | HelperDisposeResources);
    ctx.overlay(start, end, "const");
    return frame.id;
}

std::string env_using_declaration(std::uint32_t id) {
    return " const env_" + std::to_string(id) +
           " = { stack: [], error: void 0, hasError: false }; try {";
}

std::string using_close(const UsingFrame& frame) {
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

void close_using_list(LowerContext ctx, const UsingFrame& frame, std::uint32_t close) {
    ctx.insert(frame.open, env_using_declaration(frame.id), frame.open);
    ctx.insert(close, using_close(frame) + " ", close);
}

void hoist_for_using(LowerContext ctx, std::uint32_t for_start, std::uint32_t lparen,
                     std::uint32_t head, std::uint32_t end, std::uint32_t env) {
    ctx.insert(for_start, "{" + env_using_declaration(env) + " ", for_start);
    ctx.edits.replay(for_start, head, end);
    ctx.insert(for_start, " ", for_start);
    ctx.overlay(lparen, end, "(;");
}

void open_for_of_using(LowerContext ctx, std::uint32_t pos, const UsingFrame& frame,
                       std::string_view name) {
    const std::string n = std::to_string(frame.id);
    ctx.insert(pos,
               " {" + env_using_declaration(frame.id) + " __addDisposableResource(env_" + n + ", " +
                   std::string(name) + (frame.async ? ", true);" : ", false);"),
               pos);
}

void close_for_using(LowerContext ctx, std::uint32_t pos, const UsingFrame& frame) {
    ctx.insert(pos, using_close(frame) + " }", pos);
}

} // namespace tsstrip::detail
