#include "parser_helpers.hpp"

#include <string>
#include <unordered_map>

namespace tsstrip::detail {

// `using` and `await using` declarations, read here and lowered in lower/using.cpp; and the
// exports of a module whose statements a top-level `using` puts inside its try block.

// Reads `using` or `await using`, turned into `const`; returns the id of the frame's environment
// (0 in an ambient declaration). With `opens_here` the try statement starts at this declaration
// (the module's statements, a for-of head) rather than at the opening brace of the list.
std::uint32_t Parser::using_keyword(UsingFrame& frame, bool opens_here) {
    const std::uint32_t start = t().start;
    const bool async = at_kw(Kw::Await);
    if (async) next();
    const std::uint32_t end = t().end;
    next(); // using
    if (quiet()) return 0;
    return lower_using(lowering(), frame, start, end, async, opens_here, using_count_);
}

} // namespace tsstrip::detail

namespace tsstrip::detail {

// After a top-level `using`, the rest of the module runs inside its try block, where nothing can
// be exported: each exported binding lives at module level, before the try, as TypeScript hoists
// it. `export const a = 1, b;` becomes the assignment `a = 1;` to an `export let a, b;`; an
// exported function or class keeps its declaration where it stands and a module-level copy is
// exported under its name; export lists and re-exports move after the try.

// A module-level variable exported as `exported`; returns its name.
std::string Parser::tail_alias(std::string_view exported) {
    std::string alias = fresh_name("");
    if (!tail_aliases_.empty()) {
        tail_aliases_ += ", ";
        tail_specs_ += ", ";
    }
    tail_aliases_ += alias;
    tail_specs_ += alias + " as " + std::string(exported);
    return alias;
}

// The statement that ends here, from `start`, moves after the try statement.
void Parser::tail_move(std::uint32_t start, std::size_t decl) {
    overlay(start, prev_end_, statement_hazard() ? ";" : "");
    tail_moved_.push_back({{start, prev_end_}, decl});
    kept_module_syntax_ = true;
}

// The local names of an export list that a later statement declared inside the try block: a
// `const`, `using`, function or class is exported through a module-level copy made once it is
// defined (its value never changes); a `let` would need more and is refused.
void Parser::tail_export_list(const ExportDecl& decl,
                              std::unordered_map<std::string_view, std::string>& copies) {
    if (decl.has_from || decl.is_default) return;
    for (const Specifier& spec : decl.specifiers) {
        if (spec.type_only) continue;
        const std::string_view local = text(spec.local);
        const auto it = tail_names_.find(local);
        if (it == tail_names_.end()) continue;
        const Kw kind = it->second.kind;
        if (kind == Kw::Let)
            s_.fail(spec.local.start, "An export of a let declared after a top-level using "
                                      "declaration is not supported");
        if (kind != Kw::Const && kind != Kw::Using && kind != Kw::Await && kind != Kw::Function &&
            kind != Kw::Async && kind != Kw::Class && kind != Kw::Abstract)
            continue; // `var` and what else declares at module level
        auto [copy, added] = copies.try_emplace(local);
        if (added) {
            copy->second = fresh_name("");
            if (!tail_aliases_.empty()) tail_aliases_ += ", ";
            tail_aliases_ += copy->second;
            const std::string assign = " " + copy->second + " = " + std::string(local) + ";";
            if (kind == Kw::Function || kind == Kw::Async)
                tail_try_start_ += assign;
            else {
                // A statement that ends without ";" (before a line break or a comment) needs one.
                const std::uint32_t end = it->second.end;
                const bool ended = s_.data()[end - 1] == ';';
                insert(end, ended ? assign : ";" + assign, end);
            }
        }
        const bool renamed =
            spec.range.start != spec.local.start || spec.range.end != spec.local.end;
        edits_.overlay(spec.local.start, spec.local.end,
                       renamed ? copy->second : copy->second + " as " + std::string(local));
    }
}

void Parser::close_module_using() {
    std::unordered_map<std::string_view, std::string> copies;
    // Every export list: one before the `using` may name what is declared after it.
    for (const ExportDecl& decl : exports_)
        tail_export_list(decl, copies);
    std::string before;
    if (!tail_lets_.empty()) before += " export let " + tail_lets_ + ";";
    if (!tail_vars_.empty()) before += " export var " + tail_vars_ + ";";
    if (!tail_aliases_.empty()) before += " let " + tail_aliases_ + ";";
    if (!tail_specs_.empty()) before += " export { " + tail_specs_ + " };";
    insert(module_using_.open, before + env_using_declaration(module_using_.id) + tail_try_start_,
           module_using_.open);
    const std::string close = using_close(module_using_).substr(1);
    if (tail_moved_.empty()) {
        // After the last line, which may end in a comment.
        trailer_ = close + (trailer_.empty() ? "" : "\n") + trailer_;
        return;
    }
    // A statement that finish() removed (it exported only types) has a second edit at its start.
    std::unordered_map<std::uint32_t, int> edits_at;
    for (const auto& [r, decl] : tail_moved_)
        edits_at[r.start] = 0;
    for (const Edit& e : edits_.list)
        if (e.start != e.end)
            if (const auto it = edits_at.find(e.start); it != edits_at.end()) ++it->second;
    const std::uint32_t end = s_.size();
    insert(end, "\n" + close, end);
    for (const auto& [r, decl] : tail_moved_) {
        if (edits_at[r.start] > 1) continue;
        // The blank over the statement starts at its first character, which the replay leaves
        // out: `export` is written whole, the rest replayed.
        insert(end, "\nexport", end);
        edits_.replay(end, r.start + 6, r.end);
    }
}

} // namespace tsstrip::detail

namespace tsstrip::detail {

// `export default` after a top-level `using`. A named function or class keeps its declaration
// and gets a module-level copy; anything else is assigned to one, and an anonymous function or
// class is still named "default".
void Parser::tail_default(std::uint32_t export_kw, std::uint32_t default_end) {
    const auto saved = s_.save();
    const std::uint32_t saved_end = prev_end_;
    const bool is_class = at_kw(Kw::Class);
    bool is_function = false, named = false;
    if (is_class) {
        next();
        named = t().kind == Tok::Identifier && t().kw != Kw::Extends && t().kw != Kw::Implements;
    } else if (at_kw(Kw::Function) ||
               (at_kw(Kw::Async) && peek().kw == Kw::Function && !peek().newline_before)) {
        is_function = true;
        if (at_kw(Kw::Async)) next();
        next(); // function
        eat(Tok::Star);
        named = t().kind == Tok::Identifier && !at(Tok::LParen);
    }
    s_.restore(saved);
    prev_end_ = saved_end;
    if (named) {
        const std::uint32_t start = export_kw;
        if (is_function) {
            if (!function_declaration(start, Ctx::Module, false, false)) return;
        } else {
            class_declaration(start, Ctx::Module, false, false);
        }
        blank(export_kw, default_end);
        tail_decl_kw_ = is_function ? Kw::Function : Kw::Class;
        const std::string_view name = value_names_.back();
        const std::string copy = " " + tail_alias("default") + " = " + std::string(name) + ";";
        if (is_function)
            tail_try_start_ += copy;
        else
            insert(prev_end_, copy, prev_end_);
        kept_module_syntax_ = true;
        return;
    }
    const std::string alias = tail_alias("default");
    overlay(export_kw, default_end, alias + " =");
    const std::uint32_t init = t().start;
    const Expr value = assignment();
    if ((is_class || is_function) && value.anonymous) {
        set_function_name(lowering(), init, prev_end_,
                          anonymous_class_kw_ == init ? anonymous_class_open_ : UINT32_MAX,
                          "default");
    }
    const std::uint32_t value_end = prev_end_;
    const bool semicolon = at(Tok::Semicolon);
    consume_semicolon();
    // A class or function ended the statement; the assignment that it is now needs an end.
    if (!semicolon) insert(value_end, ";", value_end);
    kept_module_syntax_ = true;
}

} // namespace tsstrip::detail
