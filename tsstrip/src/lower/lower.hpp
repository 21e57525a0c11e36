// Lowering: what the parser calls, once it has recorded a construct, to rewrite it into code
// that runs without TypeScript's newer syntax, as TypeScript's output for ES2022 does. One file
// per concern: legacy_decorators.cpp, standard_decorators.cpp, accessors.cpp, using.cpp, and
// names.cpp (generated names, helper-variable bases, names given with __setFunctionName).
#pragma once

#include "context.hpp"
#include "frames.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tsstrip::detail {

// Decorators in the `experimentalDecorators` form: __decorate calls after the class.
// `default_export` is where `export default` starts before the class, or UINT32_MAX.
void lower_legacy_decorators(LowerContext ctx, ClassFrame& cls, std::uint32_t default_export);

// Decorators in the standard form: the class is wrapped in an arrow function that applies them.
// `expression` when the class is an expression rather than a declaration.
void lower_standard_decorators(LowerContext ctx, ClassFrame& cls, std::uint32_t default_export,
                               bool expression);

// An `accessor` field, `keyword` to `keyword_end` being the `accessor` keyword: a private
// storage field with a getter and a setter. A decorated one (standard form) gets its methods
// from lower_standard_decorators.
void lower_accessor(LowerContext ctx, const ClassFrame& cls, const Member& m, std::uint32_t keyword,
                    std::uint32_t keyword_end);

// The getter and setter of an accessor field, with what separates them from the member before.
std::string accessor_methods(const LowerContext& ctx, const ClassFrame& cls, const Member& m);

// `using` and `await using`: `start` to `end` is the keyword (both words for `await using`).
// Turns it into `const` and joins the frame's environment, opening it if needed; returns the
// environment's id. With `opens_here` the try statement starts at this declaration (the module's
// statements, a for-of head) rather than at the opening brace of the list. `count` numbers the
// environments of the module.
std::uint32_t lower_using(LowerContext ctx, UsingFrame& frame, std::uint32_t start,
                          std::uint32_t end, bool async, bool opens_here, std::uint32_t& count);

// " const env_<id> = { ... }; try {": what opens a list of `using` declarations.
std::string env_using_declaration(std::uint32_t id);

// " } catch (...) { ... } finally { ... }": what closes it and disposes of its resources.
std::string using_close(const UsingFrame& frame);

// Wraps the statement list of `frame`, which ends at `close`, in its try statement.
void close_using_list(LowerContext ctx, const UsingFrame& frame, std::uint32_t close);

// `for (using a = f(); ...)`: the declarations, `head` to `end` (their ";" included), move before
// the loop at `for_start`, into a block that opens environment `env`; the loop keeps `(;` from
// `lparen` on.
void hoist_for_using(LowerContext ctx, std::uint32_t for_start, std::uint32_t lparen,
                     std::uint32_t head, std::uint32_t end, std::uint32_t env);

// `for (using x of xs) body`: at `pos`, before the body, a block that opens the frame's
// environment and adds `name` to it on each iteration.
void open_for_of_using(LowerContext ctx, std::uint32_t pos, const UsingFrame& frame,
                       std::string_view name);

// After the body of a loop that declares `using`s: what closes its environment and its block.
void close_for_using(LowerContext ctx, std::uint32_t pos, const UsingFrame& frame);

// An anonymous function or class, `start` to `end`, that a binding would have named but that
// lowering put out of its reach (inside a call, an assignment) gets `name` explicitly: a class
// in a static block first in its body (`class_open`, or UINT32_MAX for anything else), anything
// else through a call.
void set_function_name(LowerContext ctx, std::uint32_t start, std::uint32_t end,
                       std::uint32_t class_open, std::string_view name);

} // namespace tsstrip::detail
