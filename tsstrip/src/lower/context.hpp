// What lowering reads and writes: the source, the edits, and what lowered code adds to the
// module as a whole (helper functions, hoisted variables, generated names). The parser builds one
// where it lowers; lowering never sees the parser itself.
#pragma once

#include "edits.hpp"
#include "frames.hpp"
#include "names.hpp"
#include "scanner.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsstrip::detail {

// A handful of references: passed by value.
struct LowerContext {
    const Scanner& source;
    Edits& edits;
    std::uint32_t& helpers;                 // Helper bits, see helpers.hpp
    FreshNames& names;                      // names the source never spells
    std::vector<std::string>& hoisted_vars; // declared with `var` in the trailer
    DecoratorForm form;
    bool quiet; // inside an ambient declaration, which goes away whole: no edits

    std::string_view text(Range r) const { return source.text(r.start, r.end); }
    // Whether the source character before `end` is ";" (a statement or member that ended
    // without one may need one when code is written after it).
    bool ends_with_semicolon(std::uint32_t end) const { return source.data()[end - 1] == ';'; }
    [[noreturn]] void fail(std::uint32_t pos, const char* message) const {
        source.fail(pos, message);
    }
    void need_helper(std::uint32_t bits) { helpers |= bits; }

    void blank(std::uint32_t start, std::uint32_t end) {
        if (!quiet && start < end) edits.overlay(start, end);
    }
    void overlay(std::uint32_t start, std::uint32_t end, std::string_view text) {
        if (!quiet) edits.overlay(start, end, text);
    }
    void insert(std::uint32_t pos, std::string_view text, std::uint32_t origin) {
        if (!quiet) edits.insert(pos, text, origin);
    }
    // Blanks each decorator where it stands and evaluates it at `pos` instead, comma-separated.
    void replay_list(std::uint32_t pos, const std::vector<Decorator>& list);
};

} // namespace tsstrip::detail
