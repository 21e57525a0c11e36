/*
 * Parses a whole TypeScript source in one pass and records the text edits that strip or rewrite
 * it, with no syntax tree. The constructor sizes the scanner and buffers, and run() drives
 * statement() once per top-level statement. The shared state covers the current and previous token
 * positions, the edit list with its rollback marks, the recorded identifier uses, declared names
 * keyed by scope id, and the module-level `using` frame. finish() settles imports and exports only
 * after every statement is read, and the module `using` is closed after that.
 */
#include "parser_helpers.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tsstrip::detail {

Parser::Parser(const char* text, std::uint32_t size, SourceKind kind, bool record_tokens,
               DecoratorForm decorators)
    : s_(text, size, std::uint64_t{size} * 4 + 100000), kind_(kind),
      words_(std::string_view(text, size)), decorator_form_(decorators) {
    s_.set_recording(record_tokens);
    // These reservations only estimate capacity from the source size; the vectors still grow past
    // them.
    if (record_tokens) s_.starts().reserve(size / 3 + 16);
    edits_.list.reserve(size / 64 + 16);
    uses_.reserve(size / 16 + 16);
}

// ---------------------------------------------------------------------------------------------
// Tokens

void Parser::fail_expected(const char* what) const {
    s_.fail(t().start, std::string(what) + " expected");
}

void Parser::expect(Tok k, const char* what) {
    if (!at(k)) fail_expected(what);
    next();
}

void Parser::expect_kw(Kw k, const char* what) {
    if (!at_kw(k)) fail_expected(what);
    next();
}

// Restores the scanner state after looking ahead, and calls s_.next() directly, so prev_end_ stays
// at the end of the current token.
Token Parser::peek() {
    const auto state = s_.save();
    s_.next();
    const Token result = t();
    s_.restore(state);
    return result;
}

// A missing ';' is accepted before '}', at end of input, or when a line break precedes the current
// token.
void Parser::consume_semicolon() {
    if (eat(Tok::Semicolon)) return;
    if (at(Tok::RBrace) || at(Tok::Eof) || t().newline_before) return;
    fail_expected("';'");
}

// Checks the raw bytes of [a, b), so multi-byte Unicode line separators count as well as '\n' and
// '\r'.
bool Parser::has_line_break(std::uint32_t a, std::uint32_t b) const {
    for (std::uint32_t i = a; i < b; ++i) {
        const char c = s_.data()[i];
        if (c == '\n' || c == '\r') return true;
        if (is_unicode_line_break(s_.data() + i)) return true;
    }
    return false;
}

// A statement that goes away could let its neighbours run together: `a = b` followed by a
// removed `interface` and then `(c)` would read as the call `b(c)`. A ";" in its place keeps
// them apart.
bool Parser::statement_hazard() const {
    switch (t().kind) {
    case Tok::LParen:
    case Tok::LBracket:
    case Tok::Template:
    case Tok::TemplateHead:
    case Tok::Plus:
    case Tok::Minus:
    case Tok::Slash:
    case Tok::SlashAssign:
        return true;
    default:
        return false;
    }
}

// Rolling back to `mark` drops every edit made inside the statement, so only one overlay covers
// it, up to prev_end_. The current token follows the statement, and statement_hazard() checks that
// token.
void Parser::remove_statement(std::uint32_t start, std::size_t mark) {
    edits_.rollback(mark);
    last_removed_ = start;
    overlay(start, prev_end_, statement_hazard() ? ";" : "");
}

// Inside an enum body, a name that matches a member gets the enum's name in front, so member `A`
// of enum `E` becomes `E.A`.
void Parser::use(std::uint32_t start, std::uint32_t end, bool shorthand) {
    if (quiet()) return;
    uses_.push_back({start, end});
    if (!namespaces_.empty()) namespaces_.back().refs.push_back({start, end, scope_, shorthand});
    // A class that legacy decorators replace is named through an alias inside its body.
    // The innermost class of the name is the one it refers to.
    if (decorator_form_ == DecoratorForm::Legacy && !classes_.empty())
        if (const auto it = classes_.find(text(start, end));
            it != classes_.end() && !it->second.empty())
            it->second.back()->self_refs.push_back({start, end, scope_, shorthand});
    if (enum_context_) {
        if (enum_context_->members->find(to_utf16(text(start, end)))) {
            std::string prefix(enum_context_->name);
            prefix += '.';
            insert(start, prefix, start);
        }
    }
}

// Each record is undone only when the latest entry starts at `start`. In an enum, that also undoes
// the member prefix that use() inserted.
void Parser::unuse(std::uint32_t start) {
    if (!uses_.empty() && uses_.back().start == start) uses_.pop_back();
    if (!namespaces_.empty() && !namespaces_.back().refs.empty() &&
        namespaces_.back().refs.back().start == start)
        namespaces_.back().refs.pop_back();
    if (enum_context_ && !edits_.list.empty() && edits_.list.back().start == start)
        edits_.list.pop_back();
}

void Parser::declare_name(std::string_view name) {
    declared_.emplace_back(scope_, name);
    declared_set_.emplace(scope_, name);
}

// Each entry erases one element through its iterator, because erasing by key would also remove an
// equal pair declared earlier.
void Parser::forget_declarations(std::size_t mark) {
    for (std::size_t i = mark; i < declared_.size(); ++i)
        declared_set_.erase(declared_set_.find(declared_[i]));
    declared_.resize(mark);
}

void Parser::open_scope(ScopeKind kind) {
    const std::uint32_t id = next_scope_++;
    if (scope_parent_.size() <= id) {
        scope_parent_.resize(id + 1);
        scope_kind_.resize(id + 1);
    }
    scope_parent_[id] = scope_;
    scope_kind_[id] = kind;
    scope_ = id;
}

// A `var` climbs to the nearest function scope. Scope 0 counts as a function, so the loop always
// ends there.
void Parser::bind_local(std::string_view name) {
    if (namespaces_.empty()) return;
    std::uint32_t scope = scope_;
    if (var_binding_)
        while (scope != 0 && scope_kind_[scope] != ScopeKind::Function)
            scope = scope_parent_[scope];
    locals_.emplace_back(scope, name);
}

bool Parser::declared_in_scope(std::string_view name) const {
    return declared_set_.find({scope_, name}) != declared_set_.end();
}

// ---------------------------------------------------------------------------------------------
// Module

void Parser::run() {
    using_frame_ = &module_using_;
    next();
    if (kind_ == SourceKind::Declaration) ++ambient_;
    while (!at(Tok::Eof)) {
        const std::uint32_t start = t().start;
        const std::size_t mark = edits_.mark();
        list_item_ = start;
        // A leading '@' begins a decorated class, so the statement is counted as a class
        // statement.
        const Kw first = at(Tok::At)                                   ? Kw::Class
                         : t().kind == Tok::Identifier && !t().escaped ? t().kw
                                                                       : Kw::None;
        const std::size_t names = value_names_.size();
        tail_decl_kw_ = Kw::None;
        statement(Ctx::Module);
        // After a top-level `using`, each value name this statement declared is stored with its
        // keyword and its end. For an export, the stored keyword is the one that the export
        // declared.
        if (module_using_.id && !quiet()) {
            const Kw kind = first == Kw::Export ? tail_decl_kw_ : first;
            for (std::size_t i = names; i < value_names_.size(); ++i)
                tail_names_[value_names_[i]] = {kind, prev_end_};
        }
        if (kind_ == SourceKind::Declaration) {
            // ambient_ is lowered for this one call so that quiet() does not suppress the removal
            // itself.
            --ambient_;
            remove_statement(start, mark);
            ++ambient_;
        }
    }
    if (kind_ == SourceKind::Declaration) --ambient_;
    finish();
    if (module_using_.id) close_module_using();
}

} // namespace tsstrip::detail
