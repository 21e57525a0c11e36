#include "parser.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tsstrip::detail {

namespace {
// Deep enough for any real program, shallow enough for a small thread stack even when the
// sanitizers triple every frame.
constexpr int max_depth = 1000;
} // namespace

struct DepthGuard {
    explicit DepthGuard(Parser& p) : parser(p) {
        if (++parser.depth_ > max_depth) {
            --parser.depth_;
            throw ParseError{parser.t().start, "Nesting too deep", true};
        }
    }
    ~DepthGuard() { --parser.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    Parser& parser;
};

namespace {

// Restores a flag when the scope ends.
struct FlagScope {
    FlagScope(bool& flag, bool value) : ref(flag), saved(flag) { flag = value; }
    ~FlagScope() { ref = saved; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    bool& ref;
    bool saved;
};

bool is_assignment_operator(Tok k) {
    switch (k) {
    case Tok::Assign:
    case Tok::PlusAssign:
    case Tok::MinusAssign:
    case Tok::StarAssign:
    case Tok::SlashAssign:
    case Tok::PercentAssign:
    case Tok::StarStarAssign:
    case Tok::ShlAssign:
    case Tok::ShrAssign:
    case Tok::UShrAssign:
    case Tok::AmpAssign:
    case Tok::BarAssign:
    case Tok::CaretAssign:
    case Tok::AmpAmpAssign:
    case Tok::BarBarAssign:
    case Tok::QuestionQuestionAssign:
        return true;
    default:
        return false;
    }
}

bool is_ts_member_modifier(Kw k) {
    switch (k) {
    case Kw::Public:
    case Kw::Private:
    case Kw::Protected:
    case Kw::Readonly:
    case Kw::Override:
    case Kw::Declare:
    case Kw::Abstract:
        return true;
    default:
        return false;
    }
}

bool is_property_name_start(const Token& t) {
    switch (t.kind) {
    case Tok::Identifier:
    case Tok::String:
    case Tok::Number:
    case Tok::BigInt:
    case Tok::PrivateName:
    case Tok::LBracket:
        return true;
    default:
        return false;
    }
}

constexpr std::string_view keyword_text(Kw k) {
    switch (k) {
    case Kw::Var:
        return "var";
    default:
        return "let";
    }
}

} // namespace

Parser::Parser(const char* text, std::uint32_t size, SourceKind kind, bool record_tokens)
    : s_(text, size, std::uint64_t{size} * 4 + 100000), kind_(kind) {
    s_.set_recording(record_tokens);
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

Token Parser::peek() {
    const auto state = s_.save();
    s_.next();
    const Token result = t();
    s_.restore(state);
    return result;
}

void Parser::consume_semicolon() {
    if (eat(Tok::Semicolon)) return;
    if (at(Tok::RBrace) || at(Tok::Eof) || t().newline_before) return;
    fail_expected("';'");
}

Parser::Snapshot Parser::snapshot() const {
    return {s_.save(),
            prev_end_,
            edits_.mark(),
            uses_.size(),
            namespaces_.empty() ? 0 : namespaces_.back().refs.size(),
            scope_,
            locals_.size()};
}

void Parser::restore(const Snapshot& snap) {
    s_.restore(snap.scan);
    prev_end_ = snap.prev_end;
    edits_.rollback(snap.edits);
    uses_.resize(snap.uses);
    if (!namespaces_.empty()) namespaces_.back().refs.resize(snap.refs);
    scope_ = snap.scope;
    locals_.resize(snap.locals);
}

bool Parser::has_line_break(std::uint32_t a, std::uint32_t b) const {
    for (std::uint32_t i = a; i < b; ++i) {
        const char c = s_.data()[i];
        if (c == '\n' || c == '\r') return true;
        if (static_cast<unsigned char>(c) == 0xE2 &&
            static_cast<unsigned char>(s_.data()[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s_.data()[i + 2]) | 1) == 0xA9)
            return true;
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

void Parser::remove_statement(std::uint32_t start, std::size_t mark) {
    edits_.rollback(mark);
    last_removed_ = start;
    overlay(start, prev_end_, statement_hazard() ? ";" : "");
}

void Parser::use(std::uint32_t start, std::uint32_t end, bool shorthand) {
    if (quiet()) return;
    uses_.push_back({start, end});
    if (!namespaces_.empty()) namespaces_.back().refs.push_back({start, end, scope_, shorthand});
    if (enum_context_) {
        const std::u16string name = to_utf16(text(start, end));
        for (const auto& m : *enum_context_->members) {
            if (m.name == name) {
                std::string prefix(enum_context_->name);
                prefix += '.';
                insert(start, prefix, start);
                break;
            }
        }
    }
}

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

void Parser::bind_local(std::string_view name) {
    if (namespaces_.empty()) return;
    std::uint32_t scope = scope_;
    if (var_binding_)
        while (scope != 0 && scope_kind_[scope] != ScopeKind::Function)
            scope = scope_parent_[scope];
    locals_.emplace_back(scope, name);
}

bool Parser::declared_in_scope(std::string_view name) const {
    for (auto it = declared_.rbegin(); it != declared_.rend() && it->first == scope_; ++it)
        if (it->second == name) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Module

void Parser::run() {
    next();
    if (kind_ == SourceKind::Declaration) ++ambient_;
    while (!at(Tok::Eof)) {
        const std::uint32_t start = t().start;
        const std::size_t mark = edits_.mark();
        statement(Ctx::Module);
        if (kind_ == SourceKind::Declaration) {
            --ambient_;
            remove_statement(start, mark);
            ++ambient_;
        }
    }
    if (kind_ == SourceKind::Declaration) --ambient_;
    finish();
}

// ---------------------------------------------------------------------------------------------
// Statements

void Parser::statement(Ctx ctx) {
    DepthGuard guard(*this);
    const std::uint32_t start = t().start;
    switch (t().kind) {
    case Tok::LBrace:
        block();
        return;
    case Tok::Semicolon:
        next();
        return;
    case Tok::At: {
        while (at(Tok::At))
            decorator();
        if (at_kw(Kw::Class) || at_kw(Kw::Export) || at_kw(Kw::Abstract) || at_kw(Kw::Declare)) {
            if (!keyword_statement(ctx, start)) fail("Decorators are not valid here");
            return;
        }
        fail("Decorators are not valid here");
    }
    case Tok::Identifier:
        if (!t().escaped && t().kw != Kw::None && keyword_statement(ctx, start)) return;
        break;
    default:
        break;
    }
    expression_statement();
}

bool Parser::keyword_statement(Ctx ctx, std::uint32_t start) {
    switch (t().kw) {
    case Kw::Var:
        var_statement(ctx);
        return true;
    case Kw::Const:
        if (peek().kw == Kw::Enum) {
            enum_declaration(start, ctx, false);
            return true;
        }
        var_statement(ctx);
        return true;
    case Kw::Let: {
        const Token n = peek();
        if ((n.kind == Tok::Identifier && n.kw != Kw::In && n.kw != Kw::Instanceof) ||
            n.kind == Tok::LBracket || n.kind == Tok::LBrace) {
            var_statement(ctx);
            return true;
        }
        return false;
    }
    case Kw::Using: {
        const Token n = peek();
        if (n.kind == Tok::Identifier && !n.newline_before && n.kw != Kw::In &&
            n.kw != Kw::Instanceof) {
            var_statement(ctx);
            return true;
        }
        return false;
    }
    case Kw::Await: {
        const Token n = peek();
        if (n.kw == Kw::Using && !n.newline_before) {
            const auto snap = snapshot();
            next();
            const Token after = peek();
            restore(snap);
            if (after.kind == Tok::Identifier && !after.newline_before) {
                var_statement(ctx);
                return true;
            }
        }
        return false;
    }
    case Kw::Function:
        function_declaration(start, ctx, false, false);
        return true;
    case Kw::Async: {
        const Token n = peek();
        if (n.kw == Kw::Function && !n.newline_before) {
            function_declaration(start, ctx, false, false);
            return true;
        }
        return false;
    }
    case Kw::Class:
        class_declaration(start, ctx, false, false);
        return true;
    case Kw::Abstract: {
        const Token n = peek();
        if (n.kw == Kw::Class && !n.newline_before) {
            blank(t().start, t().end);
            next();
            class_declaration(start, ctx, false, false);
            return true;
        }
        return false;
    }
    case Kw::If:
        if_statement();
        return true;
    case Kw::For:
        for_statement();
        return true;
    case Kw::While:
        next();
        parenthesized_expression();
        statement(Ctx::Block);
        return true;
    case Kw::Do:
        next();
        statement(Ctx::Block);
        expect_kw(Kw::While, "'while'");
        parenthesized_expression();
        eat(Tok::Semicolon);
        return true;
    case Kw::Return:
        next();
        if (!at(Tok::Semicolon) && !at(Tok::RBrace) && !at(Tok::Eof) && !t().newline_before)
            expression();
        consume_semicolon();
        return true;
    case Kw::Break:
    case Kw::Continue:
        next();
        if (is_identifier() && !t().newline_before) next();
        consume_semicolon();
        return true;
    case Kw::Throw:
        next();
        if (t().newline_before) fail("Line break not permitted here");
        expression();
        consume_semicolon();
        return true;
    case Kw::Try:
        try_statement();
        return true;
    case Kw::Switch:
        switch_statement();
        return true;
    case Kw::With:
        next();
        parenthesized_expression();
        statement(Ctx::Block);
        return true;
    case Kw::Debugger:
        next();
        consume_semicolon();
        return true;
    case Kw::Import: {
        const Token n = peek();
        if (n.kind == Tok::LParen || n.kind == Tok::Dot) return false;
        import_declaration(start, ctx);
        return true;
    }
    case Kw::Export:
        export_declaration(start, ctx);
        return true;
    case Kw::Interface: {
        const Token n = peek();
        if (n.kind == Tok::Identifier && !n.newline_before) {
            interface_declaration(start, ctx);
            return true;
        }
        return false;
    }
    case Kw::Type: {
        const Token n = peek();
        if (n.kind == Tok::Identifier && !n.newline_before) {
            type_alias(start, ctx);
            return true;
        }
        return false;
    }
    case Kw::Enum:
        enum_declaration(start, ctx, false);
        return true;
    case Kw::Namespace:
    case Kw::Module: {
        const Token n = peek();
        if ((n.kind == Tok::Identifier || n.kind == Tok::String) && !n.newline_before) {
            namespace_declaration(start, ctx, false);
            return true;
        }
        return false;
    }
    case Kw::Global: {
        if (quiet() && peek().kind == Tok::LBrace) {
            namespace_declaration(start, ctx, false);
            return true;
        }
        return false;
    }
    case Kw::Declare: {
        const Token n = peek();
        if (n.kind == Tok::Identifier && !n.newline_before) {
            declare_statement(start, ctx);
            return true;
        }
        return false;
    }
    case Kw::Else:
    case Kw::Case:
    case Kw::Catch:
    case Kw::Finally:
    case Kw::Default:
    case Kw::Extends:
        fail("Statement expected");
    default:
        return false;
    }
}

void Parser::block() {
    expect(Tok::LBrace, "'{'");
    statements_until_brace(Ctx::Block, nullptr);
}

// Reads statements up to and including the closing "}" of a block or body, in a scope of its own.
void Parser::statements_until_brace(Ctx ctx, CtorContext* ctor) {
    const std::uint32_t saved_scope = scope_;
    const std::size_t saved_declared = declared_.size();
    open_scope(ctx == Ctx::Namespace ? ScopeKind::Function : ScopeKind::Block);
    while (!at(Tok::RBrace)) {
        if (at(Tok::Eof)) fail_expected("'}'");
        if (ctor && !ctor->found_super && at_kw(Kw::Super) && peek().kind == Tok::LParen) {
            statement(ctx);
            ctor->found_super = true;
            ctor->insert_at = prev_end_;
            ctor->needs_semicolon = s_.data()[prev_end_ - 1] != ';';
            continue;
        }
        if (ctor && ctor->in_prologue) {
            // Directives ("use strict") stay first: the assignments go after them.
            const Token ahead = at(Tok::String) ? peek() : Token{};
            ctor->in_prologue =
                at(Tok::String) &&
                (ahead.kind == Tok::Semicolon || ahead.kind == Tok::RBrace || ahead.newline_before);
            if (ctor->in_prologue) {
                statement(ctx);
                ctor->insert_at = prev_end_;
                ctor->needs_semicolon = s_.data()[prev_end_ - 1] != ';';
                continue;
            }
        }
        if (ctx == Ctx::Namespace) {
            const std::uint32_t start = t().start;
            const bool empty = at(Tok::Semicolon);
            statement(ctx);
            if (last_removed_ != start && !empty && !quiet()) namespaces_.back().has_values = true;
            continue;
        }
        statement(ctx);
    }
    next();
    scope_ = saved_scope;
    declared_.resize(saved_declared);
}

void Parser::expression_statement() {
    const Expr e = expression();
    if (e.identifier && at(Tok::Colon)) { // a label
        unuse(e.start);
        next();
        statement(Ctx::Block);
        return;
    }
    consume_semicolon();
}

void Parser::var_statement(Ctx ctx) {
    if (at_kw(Kw::Await)) next();
    var_binding_ = at_kw(Kw::Var);
    next();
    declarations(false, ctx);
    consume_semicolon();
}

void Parser::declarations(bool no_in, Ctx ctx) {
    const bool is_var = var_binding_;
    var_binding_ = false;
    std::vector<std::string_view>* saved = collect_names_;
    if (ctx == Ctx::Module) collect_names_ = &value_names_;
    for (;;) {
        {
            FlagScope flag(var_binding_, is_var);
            binding_target(ctx);
        }
        collect_names_ = saved;
        if (at(Tok::Bang)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::Colon)) type_annotation();
        if (at(Tok::Assign)) {
            next();
            FlagScope flag(no_in_, no_in);
            assignment();
        }
        if (!eat(Tok::Comma)) break;
        if (ctx == Ctx::Module) collect_names_ = &value_names_;
    }
    collect_names_ = saved;
}

void Parser::binding_target(Ctx ctx) {
    DepthGuard guard(*this);
    if (at(Tok::LBracket)) {
        next();
        while (!at(Tok::RBracket)) {
            if (eat(Tok::Comma)) continue;
            eat(Tok::Ellipsis);
            binding_element(ctx);
            if (!at(Tok::RBracket)) expect(Tok::Comma, "','");
        }
        next();
        return;
    }
    if (at(Tok::LBrace)) {
        next();
        while (!at(Tok::RBrace)) {
            if (eat(Tok::Ellipsis)) {
                binding_target(ctx);
            } else if (at(Tok::LBracket)) {
                next();
                FlagScope flag(no_in_, false);
                assignment();
                expect(Tok::RBracket, "']'");
                expect(Tok::Colon, "':'");
                binding_element(ctx);
            } else {
                const Token key = t();
                if (key.kind != Tok::Identifier && key.kind != Tok::String &&
                    key.kind != Tok::Number && key.kind != Tok::BigInt)
                    fail_expected("Property name");
                next();
                if (eat(Tok::Colon)) {
                    binding_element(ctx);
                } else {
                    if (key.kind != Tok::Identifier) fail_expected("':'");
                    if (collect_names_) collect_names_->push_back(text(key.start, key.end));
                    bind_local(text(key.start, key.end));
                    if (at(Tok::Assign)) {
                        next();
                        FlagScope flag(no_in_, false);
                        assignment();
                    }
                }
            }
            if (!at(Tok::RBrace)) expect(Tok::Comma, "','");
        }
        next();
        return;
    }
    if (t().kind != Tok::Identifier || (!is_identifier() && !t().escaped))
        fail_expected("Identifier");
    if (collect_names_) collect_names_->push_back(s_.token_text());
    bind_local(s_.token_text());
    next();
}

void Parser::binding_element(Ctx ctx) {
    binding_target(ctx);
    if (at(Tok::Assign)) {
        next();
        FlagScope flag(no_in_, false);
        assignment();
    }
}

// `function` (or `async function`) declarations; false when it had no body and went away.
bool Parser::function_declaration(std::uint32_t stmt_start, Ctx ctx, bool exported,
                                  bool /*is_default*/) {
    const std::size_t mark = edits_.mark();
    std::string_view name;
    const bool has_body = function_rest(&name);
    if (!has_body) { // an overload signature, or a declaration without a body
        consume_semicolon();
        remove_statement(stmt_start, mark);
        return false;
    }
    if (!name.empty()) {
        declare_name(name);
        if (ctx == Ctx::Module) value_names_.push_back(name);
    }
    if (exported && ctx == Ctx::Namespace && !name.empty())
        after_namespace_export(stmt_start, name);
    return true;
}

// From `async`/`function` to the end of the body; false when there is no body.
bool Parser::function_rest(std::string_view* name_out) {
    if (at_kw(Kw::Async)) next();
    expect_kw(Kw::Function, "'function'");
    eat(Tok::Star);
    if (t().kind == Tok::Identifier && !at(Tok::LParen) && t().kw != Kw::Extends) {
        if (name_out) *name_out = s_.token_text();
        next();
    }
    open_scope(ScopeKind::Function); // the parameters'
    type_parameters();
    parameters(nullptr);
    if (at(Tok::Colon)) {
        const std::uint32_t colon = t().start;
        next();
        skip_return_type();
        blank(colon, prev_end_);
    }
    const bool body = at(Tok::LBrace);
    if (body) function_body(nullptr);
    close_scope();
    return body;
}

void Parser::parameters(CtorContext* ctor) {
    expect(Tok::LParen, "'('");
    bool first = true;
    while (!at(Tok::RParen)) {
        const std::uint32_t param_start = t().start;
        if (at(Tok::At)) fail("Parameter decorators are not supported");
        bool property = false;
        while (t().kind == Tok::Identifier && !t().escaped &&
               (t().kw == Kw::Public || t().kw == Kw::Private || t().kw == Kw::Protected ||
                t().kw == Kw::Readonly || t().kw == Kw::Override)) {
            const Token n = peek();
            if (n.newline_before || !(n.kind == Tok::Identifier || n.kind == Tok::LBrace ||
                                      n.kind == Tok::LBracket || n.kind == Tok::Ellipsis))
                break;
            property = true;
            next();
        }
        if (property) {
            blank(param_start, t().start);
            if (at(Tok::At)) fail("Parameter decorators are not supported");
            if (ctor && t().kind == Tok::Identifier) ctor->properties.push_back(s_.token_text());
        }
        if (first && at_kw(Kw::This)) {
            next();
            if (at(Tok::Colon)) {
                next();
                skip_type();
            }
            eat(Tok::Comma);
            blank(param_start, prev_end_);
            first = false;
            continue;
        }
        first = false;
        eat(Tok::Ellipsis);
        binding_target(Ctx::Block);
        if (at(Tok::Question)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::Colon)) type_annotation();
        if (at(Tok::Assign)) {
            next();
            FlagScope flag(no_in_, false);
            assignment();
        }
        if (!at(Tok::RParen)) expect(Tok::Comma, "','");
    }
    next();
}

void Parser::function_body(CtorContext* ctor) {
    const std::uint32_t open_end = t().end;
    expect(Tok::LBrace, "'{'");
    FlagScope flag(no_in_, false);
    const EnumContext* saved_enum = enum_context_;
    enum_context_ = nullptr;
    statements_until_brace(Ctx::Block, ctor);
    enum_context_ = saved_enum;
    if (ctor && !ctor->properties.empty()) {
        const bool after = ctor->insert_at != 0;
        std::string text = after && ctor->needs_semicolon ? ";" : "";
        for (auto name : ctor->properties) {
            text += " this.";
            text += name;
            text += " = ";
            text += name;
            text += ';';
        }
        insert(after ? ctor->insert_at : open_end, text, open_end - 1);
    }
}

void Parser::class_declaration(std::uint32_t stmt_start, Ctx ctx, bool exported,
                               bool /*is_default*/) {
    std::string_view name;
    class_rest(&name);
    if (!name.empty()) {
        declare_name(name);
        if (ctx == Ctx::Module) value_names_.push_back(name);
    }
    if (exported && ctx == Ctx::Namespace && !name.empty())
        after_namespace_export(stmt_start, name);
}

void Parser::class_rest(std::string_view* name_out) {
    expect_kw(Kw::Class, "'class'");
    if (t().kind == Tok::Identifier && t().kw != Kw::Extends && t().kw != Kw::Implements) {
        if (name_out) *name_out = s_.token_text();
        next();
    }
    type_parameters();
    if (at_kw(Kw::Extends)) {
        next();
        lhs();
        if (at(Tok::Less)) {
            const std::uint32_t start = t().start;
            if (!skip_balanced(true)) fail_expected("'>'");
            blank(start, prev_end_);
        }
    }
    if (at_kw(Kw::Implements)) {
        const std::uint32_t start = t().start;
        next();
        do
            skip_type();
        while (eat(Tok::Comma));
        blank(start, prev_end_);
    }
    expect(Tok::LBrace, "'{'");
    FlagScope flag(no_in_, false);
    while (!at(Tok::RBrace)) {
        if (at(Tok::Eof)) fail_expected("'}'");
        class_member();
    }
    next();
}

bool Parser::is_index_signature() {
    const auto state = s_.save();
    s_.next();
    bool result = t().kind == Tok::Identifier;
    if (result) {
        s_.next();
        result = at(Tok::Colon);
    }
    s_.restore(state);
    return result;
}

void Parser::class_member() {
    const std::uint32_t start = t().start;
    const std::size_t mark = edits_.mark();
    if (eat(Tok::Semicolon)) return;
    bool decorated = false;
    while (at(Tok::At)) {
        decorator();
        decorated = true;
    }
    bool remove = false;
    bool is_static = false;
    std::uint32_t first_blank = UINT32_MAX; // a stripped modifier that starts the member
    for (;;) {
        if (t().kind != Tok::Identifier || t().escaped) break;
        const Kw k = t().kw;
        const bool ts = is_ts_member_modifier(k);
        if (!ts && k != Kw::Static && k != Kw::Accessor) break;
        const Token n = peek();
        const bool can_follow =
            n.kind == Tok::LBracket || n.kind == Tok::LBrace || n.kind == Tok::Star ||
            n.kind == Tok::Ellipsis || n.kind == Tok::PrivateName || n.kind == Tok::Identifier ||
            n.kind == Tok::String || n.kind == Tok::Number || n.kind == Tok::BigInt;
        if (!can_follow || (n.newline_before && k != Kw::Static)) break;
        if (n.kind == Tok::LBrace && k != Kw::Static) break;
        if (ts) {
            if (k == Kw::Declare || k == Kw::Abstract) remove = true;
            if (first_blank == UINT32_MAX && t().start == start && !decorated) first_blank = start;
            blank(t().start, t().end);
        }
        if (k == Kw::Static) is_static = true;
        next();
    }
    // `x = 1` followed by a line `private [k] = 2` must not become `x = 1[k] = 2`.
    if (first_blank != UINT32_MAX && (at(Tok::LBracket) || at(Tok::Star)))
        semicolon_into_blank(first_blank);
    if (is_static && at(Tok::LBrace)) { // static block
        block();
        return;
    }
    if (at(Tok::LBracket) && is_index_signature()) {
        skip_balanced(true);
        if (at(Tok::Colon)) {
            next();
            skip_type();
        }
        if (!eat(Tok::Semicolon) && !eat(Tok::Comma) && !at(Tok::RBrace) && !t().newline_before)
            fail_expected("';'");
        remove = true;
    } else {
        if (at_kw(Kw::Async) && !t().escaped) {
            const Token n = peek();
            if (!n.newline_before && (is_property_name_start(n) || n.kind == Tok::Star)) next();
        }
        eat(Tok::Star);
        if ((at_kw(Kw::Get) || at_kw(Kw::Set)) && !t().escaped) {
            const Token n = peek();
            if (is_property_name_start(n)) next();
        }
        const bool is_constructor = at_kw(Kw::Constructor) ||
                                    s_.token_text() == "\"constructor\"" ||
                                    s_.token_text() == "'constructor'";
        const Kw name_kw = t().kind == Tok::Identifier && !t().escaped ? t().kw : Kw::None;
        property_name();
        if (at(Tok::Question) || at(Tok::Bang)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::LParen) || at(Tok::Less)) {
            open_scope(ScopeKind::Function); // the parameters'
            type_parameters();
            CtorContext ctor;
            parameters(is_constructor ? &ctor : nullptr);
            if (at(Tok::Colon)) {
                const std::uint32_t colon = t().start;
                next();
                skip_return_type();
                blank(colon, prev_end_);
            }
            if (at(Tok::LBrace)) {
                function_body(is_constructor ? &ctor : nullptr);
                close_scope();
            } else {
                close_scope();
                consume_semicolon();
                remove = true;
            }
        } else {
            std::uint32_t annotation = UINT32_MAX;
            if (at(Tok::Colon)) {
                annotation = t().start;
                type_annotation();
            }
            if (at(Tok::Assign)) {
                annotation = UINT32_MAX;
                next();
                assignment();
            }
            // A field named like a modifier (`set: T` before `constructor()`) would join the
            // next member once its type is gone.
            if (annotation != UINT32_MAX && !at(Tok::Semicolon) && !at(Tok::RBrace) &&
                (name_kw == Kw::Get || name_kw == Kw::Set || name_kw == Kw::Static ||
                 name_kw == Kw::Accessor || name_kw == Kw::Async))
                semicolon_into_blank(annotation);
            consume_semicolon();
        }
    }
    if (remove) {
        edits_.rollback(mark);
        overlay(start, prev_end_, at(Tok::LBracket) || at(Tok::Star) ? ";" : "");
        return;
    }
}

void Parser::semicolon_into_blank(std::uint32_t start) {
    for (auto it = edits_.list.rbegin(); it != edits_.list.rend(); ++it) {
        if (it->start == start && it->length == 0 && it->end > start) {
            it->text = static_cast<std::uint32_t>(edits_.texts.size());
            it->length = 1;
            edits_.texts += ';';
            return;
        }
    }
}

void Parser::decorator() {
    next(); // @
    if (at(Tok::LParen)) {
        next();
        FlagScope flag(no_in_, false);
        expression();
        expect(Tok::RParen, "')'");
        return;
    }
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    use(t().start, t().end, false);
    next();
    for (;;) {
        if (at(Tok::Dot)) {
            next();
            name_after_dot();
        } else if (at(Tok::LParen)) {
            arguments();
        } else if (at(Tok::Less)) {
            if (!try_type_arguments()) return;
        } else {
            return;
        }
    }
}

// "(" expression ")", as after if, while, do-while, with and switch.
void Parser::parenthesized_expression() {
    expect(Tok::LParen, "'('");
    expression();
    expect(Tok::RParen, "')'");
}

void Parser::if_statement() {
    next();
    parenthesized_expression();
    statement(Ctx::Block);
    if (at_kw(Kw::Else)) {
        next();
        statement(Ctx::Block);
    }
}

void Parser::for_statement() {
    next();
    if (at_kw(Kw::Await)) next();
    expect(Tok::LParen, "'('");
    open_scope(); // the loop's declarations
    bool declaration = false;
    if (at_kw(Kw::Var) || at_kw(Kw::Const)) {
        declaration = true;
    } else if (at_kw(Kw::Let) || at_kw(Kw::Using)) {
        const Token n = peek();
        declaration = (n.kind == Tok::Identifier && n.kw != Kw::In && n.kw != Kw::Of) ||
                      n.kind == Tok::LBracket || n.kind == Tok::LBrace;
    } else if (at_kw(Kw::Await) && peek().kw == Kw::Using) {
        declaration = true;
        next();
    }
    if (at(Tok::Semicolon)) {
        // classic loop without an initialiser
    } else if (declaration) {
        var_binding_ = at_kw(Kw::Var);
        next();
        declarations(true, Ctx::Block);
    } else {
        FlagScope flag(no_in_, true);
        expression();
    }
    if (at_kw(Kw::Of) || at_kw(Kw::In)) {
        const bool of = at_kw(Kw::Of);
        next();
        if (of)
            assignment();
        else
            expression();
        expect(Tok::RParen, "')'");
        statement(Ctx::Block);
        close_scope();
        return;
    }
    expect(Tok::Semicolon, "';'");
    if (!at(Tok::Semicolon)) expression();
    expect(Tok::Semicolon, "';'");
    if (!at(Tok::RParen)) expression();
    expect(Tok::RParen, "')'");
    statement(Ctx::Block);
    close_scope();
}

void Parser::try_statement() {
    next();
    block();
    bool handled = false;
    if (at_kw(Kw::Catch)) {
        handled = true;
        next();
        open_scope();
        if (eat(Tok::LParen)) {
            binding_target(Ctx::Block);
            if (at(Tok::Colon)) type_annotation();
            expect(Tok::RParen, "')'");
        }
        block();
        close_scope();
    }
    if (at_kw(Kw::Finally)) {
        handled = true;
        next();
        block();
    }
    if (!handled) fail_expected("'catch' or 'finally'");
}

void Parser::switch_statement() {
    next();
    parenthesized_expression();
    expect(Tok::LBrace, "'{'");
    const std::uint32_t saved_scope = scope_;
    open_scope();
    while (!at(Tok::RBrace)) {
        if (at_kw(Kw::Case)) {
            next();
            expression();
        } else if (at_kw(Kw::Default)) {
            next();
        } else {
            fail_expected("'case' or 'default'");
        }
        expect(Tok::Colon, "':'");
        while (!at(Tok::RBrace) && !at_kw(Kw::Case) && !at_kw(Kw::Default)) {
            if (at(Tok::Eof)) fail_expected("'}'");
            statement(Ctx::Block);
        }
    }
    next();
    scope_ = saved_scope;
}

// ---------------------------------------------------------------------------------------------
// Imports and exports

void Parser::import_attributes() {
    if ((at_kw(Kw::With) || (t().kind == Tok::Identifier && s_.token_text() == "assert")) &&
        !t().newline_before) {
        next();
        if (!at(Tok::LBrace) || !skip_balanced(false)) fail_expected("'{'");
    }
}

// Import and export specifiers, with the rules for a leading `type`:
//   { type }  { type as }  { type as as }  { type as as as }  { type x }  { type x as y }
void Parser::named_specifiers(std::vector<Specifier>& out, bool imports) {
    next(); // {
    auto is_name = [&] { return t().kind == Tok::Identifier || t().kind == Tok::String; };
    while (!at(Tok::RBrace)) {
        Specifier spec{};
        spec.range.start = t().start;
        if (!is_name()) fail_expected("Identifier");
        Range first{t().start, t().end};
        Range local = first; // imports: the name bound here; exports: the name referenced
        next();
        if (s_.data()[first.start] != '"' && s_.data()[first.start] != '\'' &&
            text(first) == "type") {
            if (at_kw(Kw::As)) {
                const Range first_as{t().start, t().end};
                next();
                if (at_kw(Kw::As)) {
                    const Range second_as{t().start, t().end};
                    next();
                    if (is_name()) { // type as as x
                        spec.type_only = true;
                        local = imports ? Range{t().start, t().end} : first_as;
                        next();
                    } else { // type as as
                        local = imports ? second_as : first;
                    }
                } else if (is_name()) { // type as x
                    local = imports ? Range{t().start, t().end} : first;
                    next();
                } else { // type as
                    spec.type_only = true;
                    local = first_as;
                }
            } else if (is_name()) { // type x [as y]
                spec.type_only = true;
                local = {t().start, t().end};
                next();
                if (at_kw(Kw::As)) {
                    next();
                    if (!is_name()) fail_expected("Identifier");
                    if (imports) local = {t().start, t().end};
                    next();
                }
            }
        } else if (at_kw(Kw::As)) {
            next();
            if (!is_name()) fail_expected("Identifier");
            if (imports) local = {t().start, t().end};
            next();
        }
        spec.local = local;
        spec.range.end = prev_end_;
        if (!at(Tok::RBrace)) {
            if (!at(Tok::Comma)) fail_expected("','");
            spec.comma = t().start;
            next();
        }
        out.push_back(spec);
    }
    next(); // }
}

void Parser::import_declaration(std::uint32_t start, Ctx ctx) {
    if (ctx == Ctx::Module) module_syntax_ = true;
    const std::size_t mark = edits_.mark();
    const std::uint32_t import_kw = t().start;
    next();
    if (at(Tok::String)) { // import "x"
        next();
        import_attributes();
        consume_semicolon();
        if (quiet())
            remove_statement(start, mark);
        else
            kept_module_syntax_ = true;
        return;
    }
    bool type_only = false;
    if (at_kw(Kw::Type) && !t().escaped) {
        const auto snap = snapshot();
        next();
        if (at(Tok::LBrace) || at(Tok::Star)) {
            type_only = true;
        } else if (t().kind == Tok::Identifier) {
            if (at_kw(Kw::From)) {
                next();
                type_only = at_kw(Kw::From) || at(Tok::Assign); // import type from from "x"
            } else {
                type_only = true;
            }
        }
        restore(snap);
        if (type_only) next();
    }
    if (t().kind == Tok::Identifier && !at_kw(Kw::From) && peek().kind == Tok::Assign) {
        import_equals(start, import_kw, ctx, false, type_only);
        return;
    }
    if (at_kw(Kw::From) && peek().kind == Tok::Assign) {
        import_equals(start, import_kw, ctx, false, type_only);
        return;
    }
    ImportDecl decl{};
    decl.stmt.start = start;
    std::vector<std::string_view> names;
    if (t().kind == Tok::Identifier && !at(Tok::LBrace) &&
        !(at_kw(Kw::From) && peek().kind == Tok::String)) {
        decl.default_name = {t().start, t().end};
        names.push_back(s_.token_text());
        next();
        if (!eat(Tok::Comma)) goto from;
    }
    if (at(Tok::Star)) {
        decl.namespace_clause.start = t().start;
        next();
        expect_kw(Kw::As, "'as'");
        if (t().kind != Tok::Identifier) fail_expected("Identifier");
        decl.namespace_name = {t().start, t().end};
        names.push_back(s_.token_text());
        next();
        decl.namespace_clause.end = prev_end_;
    } else if (at(Tok::LBrace)) {
        decl.braces.start = t().start;
        named_specifiers(decl.specifiers, true);
        decl.braces.end = prev_end_;
    } else {
        fail_expected("Import clause");
    }
from:
    expect_kw(Kw::From, "'from'");
    expect(Tok::String, "Module specifier");
    import_attributes();
    consume_semicolon();
    decl.stmt.end = prev_end_;
    decl.hazard = statement_hazard();
    if (type_only || quiet()) {
        if (ctx == Ctx::Module) {
            for (auto n : names)
                type_names_.push_back(n);
            for (const auto& spec : decl.specifiers)
                type_names_.push_back(text(spec.local));
        }
        remove_statement(start, mark);
        return;
    }
    if (ctx == Ctx::Module)
        for (const auto& spec : decl.specifiers)
            (spec.type_only ? type_names_ : value_names_).push_back(text(spec.local));
    imports_.push_back(std::move(decl));
}

// `import A = N.B` (an alias, kept when A is used as a value) and `import A = require("x")`.
void Parser::import_equals(std::uint32_t start, std::uint32_t import_kw, Ctx ctx, bool exported,
                           bool type_only) {
    const std::size_t mark = edits_.mark();
    const Range name{t().start, t().end};
    next();
    expect(Tok::Assign, "'='");
    if (t().kind == Tok::Identifier && s_.token_text() == "require" && peek().kind == Tok::LParen) {
        next();
        next();
        expect(Tok::String, "Module specifier");
        expect(Tok::RParen, "')'");
        consume_semicolon();
        if (!type_only && !quiet())
            s_.fail(start, "'import ... = require()' is not supported in ES modules");
        remove_statement(start, mark);
        return;
    }
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    use(t().start, t().end, false);
    next();
    while (eat(Tok::Dot)) {
        if (t().kind != Tok::Identifier) fail_expected("Identifier");
        next();
    }
    consume_semicolon();
    if (type_only || quiet()) {
        remove_statement(start, mark);
        return;
    }
    if (exported) {
        if (ctx == Ctx::Namespace) {
            // A property of the namespace, referred to as such in its body.
            namespaces_.back().exported_vars.push_back(text(name));
            std::string prefix(namespaces_.back().name);
            prefix += '.';
            blank(start, name.start);
            insert(name.start, prefix, start);
        } else {
            overlay(import_kw, import_kw + 6, "var");
        }
        return;
    }
    aliases_.push_back({{start, prev_end_}, {import_kw, import_kw + 6}, name, statement_hazard()});
}

void Parser::export_declaration(std::uint32_t start, Ctx ctx) {
    if (ctx == Ctx::Module) module_syntax_ = true;
    const std::size_t mark = edits_.mark();
    const std::uint32_t export_kw = t().start;
    next();
    auto keep = [&] {
        if (ctx == Ctx::Module && !quiet()) kept_module_syntax_ = true;
    };
    if (at(Tok::Assign)) {
        if (!quiet()) fail("'export =' is not supported in ES modules");
        next();
        assignment();
        consume_semicolon();
        remove_statement(start, mark);
        return;
    }
    if (at_kw(Kw::As)) { // export as namespace X;
        next();
        expect_kw(Kw::Namespace, "'namespace'");
        if (t().kind != Tok::Identifier) fail_expected("Identifier");
        next();
        consume_semicolon();
        remove_statement(start, mark);
        return;
    }
    bool type_only = false;
    if (at_kw(Kw::Type) && !t().escaped) {
        const Token n = peek();
        if (n.kind == Tok::LBrace || n.kind == Tok::Star) {
            type_only = true;
            next();
        }
    }
    if (at(Tok::Star)) {
        next();
        if (at_kw(Kw::As)) {
            next();
            if (t().kind != Tok::Identifier && t().kind != Tok::String) fail_expected("Identifier");
            next();
        }
        expect_kw(Kw::From, "'from'");
        expect(Tok::String, "Module specifier");
        import_attributes();
        consume_semicolon();
        if (type_only || quiet())
            remove_statement(start, mark);
        else
            keep();
        return;
    }
    if (at(Tok::LBrace)) {
        ExportDecl decl{};
        decl.stmt.start = start;
        named_specifiers(decl.specifiers, false);
        if (at_kw(Kw::From)) {
            next();
            expect(Tok::String, "Module specifier");
            import_attributes();
            decl.has_from = true;
        }
        consume_semicolon();
        decl.stmt.end = prev_end_;
        decl.hazard = statement_hazard();
        if (type_only || quiet()) {
            remove_statement(start, mark);
            return;
        }
        if (!decl.has_from)
            for (const auto& spec : decl.specifiers)
                if (!spec.type_only) use(spec.local.start, spec.local.end, false);
        exports_.push_back(std::move(decl));
        return;
    }
    if (at_kw(Kw::Default)) {
        next();
        if (at_kw(Kw::Interface) && peek().kind == Tok::Identifier) {
            interface_declaration(start, ctx);
            return;
        }
        if (at_kw(Kw::Abstract) && peek().kw == Kw::Class) {
            blank(t().start, t().end);
            next();
        }
        while (at(Tok::At))
            decorator();
        if (at_kw(Kw::Class)) {
            class_declaration(start, ctx, false, true);
            keep();
            return;
        }
        if (at_kw(Kw::Function) ||
            (at_kw(Kw::Async) && peek().kw == Kw::Function && !peek().newline_before)) {
            if (function_declaration(start, ctx, false, true)) keep();
            return;
        }
        const Expr e = assignment();
        const Range name{e.start, prev_end_};
        consume_semicolon();
        if (e.identifier && ctx == Ctx::Module && !quiet()) {
            // `export default T` of a type goes like `export { T }`: settled in finish().
            ExportDecl decl{{start, prev_end_}, false, {}, statement_hazard()};
            decl.specifiers.push_back({name, name, 0, false, true});
            exports_.push_back(std::move(decl));
            return;
        }
        keep();
        return;
    }
    if (at_kw(Kw::Import)) {
        const std::uint32_t import_kw = t().start;
        next();
        import_equals(start, import_kw, ctx, true, false);
        if (last_removed_ != start) keep();
        return;
    }
    while (at(Tok::At))
        decorator();
    const bool in_namespace = ctx == Ctx::Namespace && !quiet();
    bool strip_keyword = false; // `export` before a function or class in a namespace
    switch (t().kw) {
    case Kw::Var:
    case Kw::Let:
    case Kw::Const:
        if (at_kw(Kw::Const) && peek().kw == Kw::Enum) {
            enum_declaration(start, ctx, true);
            break;
        }
        if (in_namespace) {
            namespace_export_vars(start);
            return;
        }
        var_statement(ctx);
        break;
    case Kw::Function:
    case Kw::Async:
        strip_keyword = in_namespace;
        function_declaration(start, ctx, true, false);
        break;
    case Kw::Class:
        strip_keyword = in_namespace;
        class_declaration(start, ctx, true, false);
        break;
    case Kw::Abstract:
        strip_keyword = in_namespace;
        blank(t().start, t().end);
        next();
        class_declaration(start, ctx, true, false);
        break;
    case Kw::Enum:
        enum_declaration(start, ctx, true);
        break;
    case Kw::Namespace:
    case Kw::Module:
        namespace_declaration(start, ctx, true);
        break;
    case Kw::Declare:
        declare_statement(start, ctx);
        return;
    case Kw::Interface:
        interface_declaration(start, ctx);
        return;
    case Kw::Type:
        type_alias(start, ctx);
        return;
    default:
        fail("Declaration or statement expected");
    }
    if (strip_keyword && last_removed_ != start) blank(export_kw, export_kw + 6);
    if (last_removed_ != start) keep();
}

// `export const a = 1, b = f(a);` inside a namespace N becomes `N.a = 1, N.b = f(N.a);`.
void Parser::namespace_export_vars(std::uint32_t start) {
    auto& frame = namespaces_.back();
    next(); // var / let / const
    blank(start, t().start);
    bool first = true;
    for (;;) {
        if (t().kind != Tok::Identifier)
            fail("Destructuring exports in namespaces are not supported");
        const Range name{t().start, t().end};
        frame.exported_vars.push_back(text(name));
        next();
        if (at(Tok::Bang)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::Colon)) type_annotation();
        if (at(Tok::Assign)) {
            std::string prefix = first ? "" : ", ";
            prefix += namespaces_.back().name;
            prefix += '.';
            insert(name.start, prefix, name.start);
            first = false;
            next();
            assignment();
        } else {
            blank(name.start, prev_end_);
        }
        if (!at(Tok::Comma)) break;
        blank(t().start, t().end);
        next();
    }
    consume_semicolon();
    namespaces_.back().has_values = true;
}

void Parser::after_namespace_export(std::uint32_t stmt_start, std::string_view name) {
    std::string text = " ";
    text += namespaces_.back().name;
    text += '.';
    text += name;
    text += " = ";
    text += name;
    text += ';';
    insert(prev_end_, text, stmt_start);
}

// ---------------------------------------------------------------------------------------------
// TypeScript declarations

void Parser::interface_declaration(std::uint32_t start, Ctx ctx) {
    const std::size_t mark = edits_.mark();
    next();
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    if (ctx == Ctx::Module) type_names_.push_back(s_.token_text());
    next();
    if (at(Tok::Less) && !skip_balanced(true)) fail_expected("'>'");
    if (at_kw(Kw::Extends)) {
        next();
        do
            skip_type();
        while (eat(Tok::Comma));
    }
    if (!at(Tok::LBrace)) fail_expected("'{'");
    if (!skip_balanced(true)) fail_expected("'}'");
    remove_statement(start, mark);
}

void Parser::type_alias(std::uint32_t start, Ctx ctx) {
    const std::size_t mark = edits_.mark();
    next();
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    if (ctx == Ctx::Module) type_names_.push_back(s_.token_text());
    next();
    if (at(Tok::Less) && !skip_balanced(true)) fail_expected("'>'");
    expect(Tok::Assign, "'='");
    skip_type();
    consume_semicolon();
    remove_statement(start, mark);
}

void Parser::declare_statement(std::uint32_t start, Ctx ctx) {
    const std::size_t mark = edits_.mark();
    next();
    ++ambient_;
    const std::uint32_t inner = t().start;
    if (!keyword_statement(ctx, inner)) {
        --ambient_;
        fail("Declaration expected");
    }
    --ambient_;
    remove_statement(start, mark);
}

void Parser::enum_declaration(std::uint32_t start, Ctx ctx, bool exported) {
    if (at_kw(Kw::Const)) next();
    expect_kw(Kw::Enum, "'enum'");
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    const std::string_view name = s_.token_text();
    next();
    const std::uint32_t open = t().start;
    if (!at(Tok::LBrace)) fail_expected("'{'");
    if (quiet()) {
        skip_balanced(false);
        return;
    }
    next();
    std::string header;
    const bool in_namespace = ctx == Ctx::Namespace;
    if (!declared_in_scope(name)) {
        if (exported && ctx == Ctx::Module) header += "export ";
        header += ctx == Ctx::Module ? "var " : "let ";
        header += name;
        header += "; ";
    } else {
        header += ';'; // the "(" must not call what the line before ends with
    }
    header += "(function (";
    header += name;
    header += ") {";
    overlay(start, open + 1, header);
    declare_name(name);
    if (ctx == Ctx::Module) value_names_.push_back(name);

    // A later declaration of the same enum sees the members of the earlier ones.
    std::vector<EnumMember> members;
    for (auto it = enums_.rbegin(); it != enums_.rend(); ++it) {
        if (it->name == name) {
            members = it->members;
            break;
        }
    }
    const EnumContext context{name, &members};
    double next_value = 0; // the value of a member without initialiser
    bool has_next_value = true;
    while (!at(Tok::RBrace)) {
        const std::uint32_t member_start = t().start;
        EnumMember member;
        if (t().kind == Tok::Identifier)
            member.name = to_utf16(s_.token_text());
        else if (t().kind == Tok::String)
            member.name = string_literal_value(s_.token_text());
        else
            fail_expected("Enum member name");
        next();
        const std::string key = quote_js(member.name);
        std::string prefix = std::string(name) + "[";
        std::uint32_t init_start = 0, init_end = 0;
        if (at(Tok::Assign)) {
            next();
            init_start = t().start;
            const std::size_t mark = edits_.mark();
            const EnumContext* saved = enum_context_;
            enum_context_ = &context;
            assignment();
            enum_context_ = saved;
            init_end = prev_end_;
            // The evaluation reads the initialiser again with the same scanner, then puts it
            // back on the token after it.
            const auto state = s_.save();
            const bool recording = s_.recording();
            s_.set_recording(false);
            member.value = evaluate_constant(s_, init_start, init_end, name, members, enums_);
            s_.set_recording(recording);
            s_.restore(state);
            if (member.value) edits_.rollback(mark);
        } else if (has_next_value) {
            member.value = ConstantValue{false, next_value, {}};
        } else {
            s_.fail(member_start, "Enum member must have initializer");
        }
        std::uint32_t member_end = prev_end_;
        if (at(Tok::Comma)) {
            next();
            member_end = prev_end_;
        } else if (!at(Tok::RBrace)) {
            fail_expected("','");
        }
        const std::string n(name);
        if (member.value && member.value->is_string) {
            overlay(member_start, member_end,
                    n + "[" + key + "] = " + quote_js(member.value->string) + ";");
            has_next_value = false;
        } else if (member.value) {
            overlay(member_start, member_end,
                    n + "[" + n + "[" + key + "] = " + number_to_js(member.value->number) +
                        "] = " + key + ";");
            next_value = member.value->number + 1;
            has_next_value = true;
        } else {
            overlay(member_start, init_start, n + "[" + n + "[" + key + "] = ");
            overlay(init_end, member_end, "] = " + key + ";");
            has_next_value = false;
        }
        members.push_back(std::move(member));
    }
    enums_.push_back({name, std::move(members)});
    std::string footer = "})(";
    footer += name;
    if (in_namespace && exported) {
        footer += " = ";
        footer += namespaces_.back().name;
        footer += '.';
        footer += name;
        footer += " || (";
        footer += namespaces_.back().name;
        footer += '.';
        footer += name;
    } else {
        footer += " || (";
        footer += name;
    }
    footer += " = {}));";
    overlay(t().start, t().end, footer);
    next();
}

// Whether the block ahead ("{" ... "}") declares `name` at its own level (a guess from the
// tokens: a wrong yes only renames the namespace's parameter).
// Looks only a few namespaces deep, where the extra pass costs at most that many times the
// file, and outside the work budget.
bool Parser::body_declares(std::string_view name) {
    if (namespaces_.size() >= 8) return false;
    const Snapshot snap = snapshot();
    const std::uint64_t budget = s_.budget();
    watch_name_ = name;
    watch_found_ = false;
    try {
        skip_balanced(false);
    } catch (const ParseError&) {
        // the parse proper reports it
    }
    watch_name_ = {};
    restore(snap);
    s_.set_budget(budget);
    return watch_found_;
}

void Parser::namespace_declaration(std::uint32_t start, Ctx ctx, bool exported) {
    const std::size_t mark = edits_.mark();
    const bool global = at_kw(Kw::Global);
    next();
    if (global || at(Tok::String)) { // declare global / declare module "x": ambient only
        if (!global) next();
        ++ambient_;
        if (at(Tok::LBrace)) {
            namespaces_.push_back({});
            next();
            statements_until_brace(Ctx::Namespace, nullptr);
            namespaces_.pop_back();
        } else {
            consume_semicolon();
        }
        --ambient_;
        remove_statement(start, mark);
        return;
    }
    std::vector<std::string_view> names;
    for (;;) {
        if (t().kind != Tok::Identifier) fail_expected("Identifier");
        names.push_back(s_.token_text());
        next();
        if (!eat(Tok::Dot)) break;
    }
    const std::uint32_t open = t().start;
    if (!at(Tok::LBrace)) fail_expected("'{'");
    const std::string_view parent =
        namespaces_.empty() ? std::string_view{} : namespaces_.back().name;
    // Inside, the namespace object goes by a name of its own when the body declares the
    // namespace's name for something else: N_1, or the first of N_2, N_3... not in the file.
    std::string_view param = names.back();
    if (body_declares(param)) {
        for (int i = 1;; ++i) {
            auto candidate = std::make_unique<std::string>(param);
            *candidate += '_';
            *candidate += std::to_string(i);
            const bool taken =
                s_.text(0, s_.size()).find(*candidate) != std::string_view::npos ||
                std::any_of(namespaces_.begin(), namespaces_.end(),
                            [&](const NamespaceFrame& f) { return f.name == *candidate; });
            if (!taken) {
                owned_names_.push_back(std::move(candidate));
                break;
            }
        }
        param = *owned_names_.back();
    }
    next();
    namespaces_.push_back({param, {}, {}, false});
    const std::size_t locals_mark = locals_.size();
    const std::uint32_t body_scope = next_scope_; // the one statements_until_brace opens
    statements_until_brace(Ctx::Namespace, nullptr);
    NamespaceFrame frame = std::move(namespaces_.back());
    namespaces_.pop_back();
    const std::uint32_t close = prev_end_ - 1;

    // Names that the body exports as variables are properties of the namespace object, where
    // no parameter or declaration in between hides them.
    const auto is_exported_var = [&](std::string_view name) {
        return std::find(frame.exported_vars.begin(), frame.exported_vars.end(), name) !=
               frame.exported_vars.end();
    };
    std::unordered_multimap<std::string_view, std::uint32_t> hiding; // name -> scope
    for (std::size_t i = locals_mark; i < locals_.size(); ++i)
        if (locals_[i].first != body_scope && is_exported_var(locals_[i].second))
            hiding.emplace(locals_[i].second, locals_[i].first);
    const auto hidden = [&](const Ref& ref, std::string_view name) {
        if (hiding.empty()) return false;
        const auto [first, last] = hiding.equal_range(name);
        for (std::uint32_t s = ref.scope; s != body_scope && s != 0; s = scope_parent_[s])
            for (auto it = first; it != last; ++it)
                if (it->second == s) return true;
        return false;
    };
    for (const Ref& ref : frame.refs) {
        const std::string_view ref_name = text(ref.start, ref.end);
        if (is_exported_var(ref_name)) {
            if (hidden(ref, ref_name)) continue;
            std::string prefix;
            if (ref.shorthand) {
                prefix += ref_name;
                prefix += ": ";
            }
            prefix += frame.name;
            prefix += '.';
            insert(ref.start, prefix, ref.start);
        } else if (!namespaces_.empty()) {
            namespaces_.back().refs.push_back(ref);
        }
    }
    if (quiet()) return;
    if (!frame.has_values) { // only types: nothing at run time
        if (ctx == Ctx::Module) type_names_.push_back(names.front());
        remove_statement(start, mark);
        return;
    }
    if (ctx == Ctx::Module) value_names_.push_back(names.front());
    if (!namespaces_.empty()) namespaces_.back().has_values = true;

    std::string header;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 0) {
            if (!declared_in_scope(names[0])) {
                if (exported && ctx == Ctx::Module) header += "export ";
                header += ctx == Ctx::Module ? "var " : "let ";
                header += names[0];
                header += "; ";
            } else {
                header += ';'; // the "(" must not call what the line before ends with
            }
        } else {
            header += " var ";
            header += names[i];
            header += "; ";
        }
        header += "(function (";
        header += i + 1 == names.size() ? param : names[i];
        header += ") {";
    }
    declare_name(names[0]);
    std::string footer;
    for (std::size_t i = names.size(); i-- > 0;) {
        footer += "})(";
        std::string_view owner =
            i > 0 ? names[i - 1]
                  : (exported && ctx == Ctx::Namespace ? parent : std::string_view{});
        footer += names[i];
        if (!owner.empty()) {
            footer += " = ";
            footer += owner;
            footer += '.';
            footer += names[i];
            footer += " || (";
            footer += owner;
            footer += '.';
            footer += names[i];
        } else {
            footer += " || (";
            footer += names[i];
        }
        footer += " = {}));";
        if (i > 0) footer += ' ';
    }
    overlay(start, open + 1, header);
    overlay(close, close + 1, footer);
}

// ---------------------------------------------------------------------------------------------
// Expressions

Parser::Expr Parser::expression() {
    Expr e = assignment();
    while (at(Tok::Comma)) {
        next();
        assignment();
        e.identifier = false;
    }
    return e;
}

bool Parser::can_start_expression() const {
    switch (t().kind) {
    case Tok::Identifier:
        switch (t().kw) {
        case Kw::Break:
        case Kw::Case:
        case Kw::Catch:
        case Kw::Const:
        case Kw::Continue:
        case Kw::Debugger:
        case Kw::Default:
        case Kw::Do:
        case Kw::Else:
        case Kw::Enum:
        case Kw::Export:
        case Kw::Extends:
        case Kw::Finally:
        case Kw::For:
        case Kw::If:
        case Kw::In:
        case Kw::Instanceof:
        case Kw::Return:
        case Kw::Switch:
        case Kw::Throw:
        case Kw::Try:
        case Kw::Var:
        case Kw::While:
        case Kw::With:
            return false;
        default:
            return true;
        }
    case Tok::PrivateName:
    case Tok::Number:
    case Tok::BigInt:
    case Tok::String:
    case Tok::Template:
    case Tok::TemplateHead:
    case Tok::LParen:
    case Tok::LBracket:
    case Tok::LBrace:
    case Tok::Slash:
    case Tok::SlashAssign:
    case Tok::Plus:
    case Tok::Minus:
    case Tok::Bang:
    case Tok::Tilde:
    case Tok::PlusPlus:
    case Tok::MinusMinus:
    case Tok::Less:
    case Tok::At:
        return true;
    default:
        return false;
    }
}

Parser::Expr Parser::assignment() {
    DepthGuard guard(*this);
    if (at_kw(Kw::Yield) && !t().escaped) {
        const std::uint32_t start = t().start;
        next();
        if (!t().newline_before) {
            if (eat(Tok::Star))
                assignment();
            else if (can_start_expression() && !at(Tok::Less))
                assignment();
        }
        return {start, false};
    }
    Expr left = conditional();
    if (left.identifier && at(Tok::Arrow) && !t().newline_before) { // x => ...
        unuse(left.start);
        open_scope(ScopeKind::Function);
        bind_local(text(left.start, prev_end_));
        arrow_body();
        return {left.start, false};
    }
    if (at(Tok::Greater)) s_.rescan_greater();
    if (is_assignment_operator(t().kind)) {
        next();
        assignment();
        return {left.start, false};
    }
    return left;
}

Parser::Expr Parser::conditional() {
    Expr e = binary(0);
    if (at(Tok::Question)) {
        next();
        {
            FlagScope flag(no_in_, false);
            assignment();
        }
        expect(Tok::Colon, "':'");
        assignment();
        e.identifier = false;
    }
    return e;
}

int Parser::binary_precedence() const {
    switch (t().kind) {
    case Tok::QuestionQuestion:
        return 1;
    case Tok::BarBar:
        return 2;
    case Tok::AmpAmp:
        return 3;
    case Tok::Bar:
        return 4;
    case Tok::Caret:
        return 5;
    case Tok::Amp:
        return 6;
    case Tok::EqEq:
    case Tok::NotEq:
    case Tok::EqEqEq:
    case Tok::NotEqEq:
        return 7;
    case Tok::Less:
    case Tok::Greater:
    case Tok::LessEq:
    case Tok::GreaterEq:
        return 8;
    case Tok::Shl:
    case Tok::Shr:
    case Tok::UShr:
        return 9;
    case Tok::Plus:
    case Tok::Minus:
        return 10;
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent:
        return 11;
    case Tok::StarStar:
        return 12;
    case Tok::Identifier:
        if (t().escaped) return 0;
        switch (t().kw) {
        case Kw::Instanceof:
            return 8;
        case Kw::In:
            return no_in_ ? 0 : 8;
        case Kw::As:
        case Kw::Satisfies:
            return t().newline_before ? 0 : 8;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

Parser::Expr Parser::binary(int min_precedence) {
    Expr left = unary();
    for (;;) {
        if (at(Tok::Greater)) s_.rescan_greater();
        const int prec = binary_precedence();
        if (prec <= min_precedence) break;
        left.identifier = false;
        if (at_kw(Kw::As) || at_kw(Kw::Satisfies)) {
            const std::uint32_t start = t().start;
            next();
            if (at_kw(Kw::Const))
                next();
            else
                skip_type();
            // `x as T` ends the statement when a line starting with ( [ or ` follows.
            const bool hazard = t().newline_before && (at(Tok::LParen) || at(Tok::LBracket) ||
                                                       at(Tok::Template) || at(Tok::TemplateHead));
            overlay(start, prev_end_, hazard ? ";" : "");
            continue;
        }
        const bool right_assoc = at(Tok::StarStar);
        next();
        binary(right_assoc ? prec - 1 : prec);
    }
    return left;
}

Parser::Expr Parser::unary() {
    DepthGuard guard(*this);
    const std::uint32_t start = t().start;
    switch (t().kind) {
    case Tok::Bang:
    case Tok::Tilde:
    case Tok::Plus:
    case Tok::Minus:
    case Tok::PlusPlus:
    case Tok::MinusMinus:
        next();
        unary();
        return {start, false};
    case Tok::Less:
        return type_assertion_or_generic_arrow();
    case Tok::Identifier:
        if (!t().escaped && (t().kw == Kw::Typeof || t().kw == Kw::Void || t().kw == Kw::Delete ||
                             t().kw == Kw::Await)) {
            if (t().kw == Kw::Await) {
                const Token n = peek();
                // `await` on its own (a name in a script) rather than an operator.
                if (n.kind == Tok::RParen || n.kind == Tok::RBracket || n.kind == Tok::RBrace ||
                    n.kind == Tok::Comma || n.kind == Tok::Semicolon || n.kind == Tok::Colon ||
                    n.kind == Tok::Eof || (n.kind == Tok::Assign))
                    break;
            }
            next();
            unary();
            return {start, false};
        }
        break;
    default:
        break;
    }
    Expr e = lhs();
    if ((at(Tok::PlusPlus) || at(Tok::MinusMinus)) && !t().newline_before) {
        next();
        e.identifier = false;
    }
    return e;
}

Parser::Expr Parser::lhs() {
    Expr e{t().start, false};
    if (at_kw(Kw::New) && !t().escaped) {
        e = new_expression();
    } else if ((at_kw(Kw::Super) || at_kw(Kw::Import)) && !t().escaped) {
        next();
    } else {
        e = primary();
    }
    return call_tail(e);
}

void Parser::name_after_dot() {
    if (t().kind != Tok::Identifier && t().kind != Tok::PrivateName) fail_expected("Identifier");
    next();
}

Parser::Expr Parser::call_tail(Expr e) {
    for (;;) {
        switch (t().kind) {
        case Tok::Dot:
            next();
            name_after_dot();
            break;
        case Tok::QuestionDot:
            next();
            if (at(Tok::LParen)) {
                arguments();
            } else if (at(Tok::LBracket)) {
                next();
                FlagScope flag(no_in_, false);
                expression();
                expect(Tok::RBracket, "']'");
            } else if (at(Tok::Less)) {
                if (!try_type_arguments()) fail_expected("'('");
            } else {
                name_after_dot();
            }
            break;
        case Tok::LBracket: {
            next();
            FlagScope flag(no_in_, false);
            expression();
            expect(Tok::RBracket, "']'");
            break;
        }
        case Tok::LParen:
            arguments();
            break;
        case Tok::Template:
        case Tok::TemplateHead:
            template_literal();
            break;
        case Tok::Bang:
            if (t().newline_before) return e;
            blank(t().start, t().end); // non-null assertion
            next();
            break;
        case Tok::Less:
            if (!try_type_arguments()) return e;
            break;
        default:
            return e;
        }
        e.identifier = false;
    }
}

Parser::Expr Parser::new_expression() {
    const std::uint32_t start = t().start;
    next();             // new
    if (at(Tok::Dot)) { // new.target
        next();
        name_after_dot();
        return {start, false};
    }
    if (at_kw(Kw::New))
        new_expression();
    else if ((at_kw(Kw::Super) || at_kw(Kw::Import)) && !t().escaped)
        next();
    else
        primary();
    for (;;) {
        if (at(Tok::Dot)) {
            next();
            name_after_dot();
        } else if (at(Tok::LBracket)) {
            next();
            FlagScope flag(no_in_, false);
            expression();
            expect(Tok::RBracket, "']'");
        } else if (at(Tok::Template) || at(Tok::TemplateHead)) {
            template_literal();
        } else if (at(Tok::Bang) && !t().newline_before) {
            blank(t().start, t().end);
            next();
        } else if (at(Tok::Less)) {
            if (!try_type_arguments()) break;
        } else {
            break;
        }
    }
    if (at(Tok::LParen)) arguments();
    return {start, false};
}

void Parser::arguments() {
    next(); // (
    FlagScope flag(no_in_, false);
    while (!at(Tok::RParen)) {
        eat(Tok::Ellipsis);
        assignment();
        if (!at(Tok::RParen)) expect(Tok::Comma, "','");
    }
    next();
}

void Parser::template_literal() {
    if (at(Tok::Template)) {
        next();
        return;
    }
    next(); // head
    FlagScope flag(no_in_, false);
    for (;;) {
        expression();
        if (!at(Tok::RBrace)) fail_expected("'}'");
        s_.rescan_template();
        const bool tail = at(Tok::TemplateTail);
        next();
        if (tail) return;
    }
}

Parser::Expr Parser::primary() {
    const Token tok = t();
    switch (tok.kind) {
    case Tok::Identifier:
        if (!tok.escaped) {
            switch (tok.kw) {
            case Kw::This:
            case Kw::Null:
            case Kw::True:
            case Kw::False:
                next();
                return {tok.start, false};
            case Kw::Function:
                if (!function_rest(nullptr)) fail_expected("'{'");
                return {tok.start, false};
            case Kw::Class:
                class_rest(nullptr);
                return {tok.start, false};
            case Kw::Async:
                if (try_async_arrow()) return {tok.start, false};
                break;
            default:
                if (tok.kw != Kw::None && tok.kw < Kw::FirstContextual) fail_expected("Expression");
                break;
            }
        }
        use(tok.start, tok.end, false);
        next();
        return {tok.start, true};
    case Tok::Number:
    case Tok::BigInt:
    case Tok::String:
    case Tok::PrivateName:
        next();
        return {tok.start, false};
    case Tok::Slash:
    case Tok::SlashAssign:
        s_.rescan_regex();
        next();
        return {tok.start, false};
    case Tok::Template:
    case Tok::TemplateHead:
        template_literal();
        return {tok.start, false};
    case Tok::LParen:
        return paren_or_arrow();
    case Tok::LBracket:
        array_literal();
        return {tok.start, false};
    case Tok::LBrace:
        object_literal();
        return {tok.start, false};
    case Tok::At:
        while (at(Tok::At))
            decorator();
        class_rest(nullptr);
        return {tok.start, false};
    case Tok::Less:
        return type_assertion_or_generic_arrow();
    default:
        fail_expected("Expression");
    }
}

void Parser::array_literal() {
    next();
    FlagScope flag(no_in_, false);
    while (!at(Tok::RBracket)) {
        if (eat(Tok::Comma)) continue;
        eat(Tok::Ellipsis);
        assignment();
        if (!at(Tok::RBracket)) expect(Tok::Comma, "','");
    }
    next();
}

void Parser::property_name() {
    switch (t().kind) {
    case Tok::Identifier:
    case Tok::String:
    case Tok::Number:
    case Tok::BigInt:
    case Tok::PrivateName:
        next();
        return;
    case Tok::LBracket: {
        next();
        FlagScope flag(no_in_, false);
        assignment();
        expect(Tok::RBracket, "']'");
        return;
    }
    default:
        fail_expected("Property name");
    }
}

void Parser::method_rest(CtorContext* ctor) {
    open_scope(ScopeKind::Function); // the parameters'
    type_parameters();
    parameters(ctor);
    if (at(Tok::Colon)) {
        const std::uint32_t colon = t().start;
        next();
        skip_return_type();
        blank(colon, prev_end_);
    }
    function_body(ctor);
    close_scope();
}

void Parser::object_literal() {
    next();
    FlagScope flag(no_in_, false);
    while (!at(Tok::RBrace)) {
        if (eat(Tok::Ellipsis)) {
            assignment();
        } else {
            bool modified = false;
            if ((at_kw(Kw::Async) || at_kw(Kw::Get) || at_kw(Kw::Set)) && !t().escaped) {
                const Token n = peek();
                if ((is_property_name_start(n) || (n.kind == Tok::Star && at_kw(Kw::Async))) &&
                    !(at_kw(Kw::Async) && n.newline_before)) {
                    next();
                    modified = true;
                }
            }
            if (eat(Tok::Star)) modified = true;
            const Token key = t();
            property_name();
            if (at(Tok::LParen) || at(Tok::Less)) {
                method_rest(nullptr);
            } else if (modified) {
                fail_expected("'('");
            } else if (eat(Tok::Colon)) {
                assignment();
            } else if (key.kind == Tok::Identifier &&
                       (key.kw == Kw::None || key.kw >= Kw::FirstContextual || key.escaped)) {
                use(key.start, key.end, true); // shorthand
                if (at(Tok::Assign)) {
                    next();
                    assignment();
                }
            } else {
                fail_expected("':'");
            }
        }
        if (!at(Tok::RBrace)) expect(Tok::Comma, "','");
    }
    next();
}

// Decides, at a "(", whether an arrow function starts here, looking ahead without parsing.
Parser::ArrowGuess Parser::guess_arrow() {
    const auto state = s_.save();
    const std::uint32_t saved_end = prev_end_;
    ArrowGuess result = ArrowGuess::No;
    bool balance = false;
    s_.next();
    switch (t().kind) {
    case Tok::RParen:
    case Tok::Ellipsis:
        result = ArrowGuess::Yes;
        break;
    case Tok::LBracket:
    case Tok::LBrace:
        balance = true;
        break;
    case Tok::Identifier:
        if (t().kw != Kw::None && t().kw < Kw::FirstContextual && t().kw != Kw::This) break;
        s_.next();
        switch (t().kind) {
        case Tok::Colon:
            result = ArrowGuess::Yes;
            break;
        case Tok::Question:
            s_.next();
            if (at(Tok::Colon) || at(Tok::Comma) || at(Tok::Assign) || at(Tok::RParen))
                result = ArrowGuess::Yes;
            break;
        case Tok::Comma:
        case Tok::Assign:
        case Tok::RParen:
            balance = true;
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    if (balance) {
        s_.restore(state);
        try {
            if (skip_balanced(false)) {
                if (at(Tok::Arrow) && !t().newline_before)
                    result = ArrowGuess::Yes;
                else if (at(Tok::Colon))
                    result = ArrowGuess::Maybe;
            }
        } catch (const ParseError& e) {
            if (e.fatal) throw;
        }
    }
    s_.restore(state);
    prev_end_ = saved_end;
    return result;
}

Parser::Expr Parser::paren_or_arrow() {
    const std::uint32_t start = t().start;
    const ArrowGuess guess = guess_arrow();
    if (guess == ArrowGuess::Yes) {
        arrow_signature();
        arrow_body();
        return {start, false};
    }
    if (guess == ArrowGuess::Maybe) {
        const Snapshot snap = snapshot();
        bool arrow = true;
        try {
            arrow_signature();
        } catch (const ParseError& e) {
            if (e.fatal) throw;
            restore(snap);
            arrow = false;
        }
        if (arrow) {
            arrow_body();
            return {start, false};
        }
    }
    next();
    FlagScope flag(no_in_, false);
    expression();
    expect(Tok::RParen, "')'");
    return {start, false};
}

// Parameters, return type and "=>" of an arrow function.
// Opens the arrow's scope, which arrow_body() closes.
void Parser::arrow_signature() {
    open_scope(ScopeKind::Function);
    parameters(nullptr);
    const std::uint32_t close = prev_end_ - 1;
    if (at(Tok::Colon)) {
        const std::uint32_t colon = t().start;
        next();
        skip_return_type();
        const std::uint32_t type_end = prev_end_;
        if (!at(Tok::Arrow) || t().newline_before) fail_expected("'=>'");
        if (has_line_break(close, type_end)) {
            // The ")" moves down to the "=>": a line break may not come between them.
            blank(close, close + 1);
            blank(colon, type_end);
            insert(type_end, ")", close);
        } else {
            blank(colon, type_end);
        }
    }
    if (!at(Tok::Arrow) || t().newline_before) fail_expected("'=>'");
}

void Parser::arrow_body() {
    next(); // =>
    if (at(Tok::LBrace))
        function_body(nullptr);
    else
        assignment();
    close_scope();
}

// Blanks an arrow's type parameters from `lt` to the "(" of its parameters. Across a line break,
// `return <\n T>(x) => x` would return nothing: the "(" then moves up to where they started.
void Parser::blank_arrow_type_parameters(std::uint32_t lt) {
    const std::uint32_t paren = t().start;
    if (has_line_break(lt, paren)) {
        overlay(lt, prev_end_, "(");
        blank(paren, paren + 1);
    } else {
        blank(lt, prev_end_);
    }
}

bool Parser::try_async_arrow() {
    const Snapshot snap = snapshot();
    const std::uint32_t async_start = t().start;
    next();
    if (t().newline_before) {
        restore(snap);
        return false;
    }
    if (at_kw(Kw::Function)) { // async function expression
        restore(snap);
        if (!function_rest(nullptr)) fail_expected("'{'");
        return true;
    }
    if (is_identifier() || (at(Tok::Identifier) && t().kw == Kw::Await)) { // async x => ...
        const std::string_view name = s_.token_text();
        next();
        if (at(Tok::Arrow) && !t().newline_before) {
            open_scope(ScopeKind::Function);
            bind_local(name);
            arrow_body();
            return true;
        }
        restore(snap);
        return false;
    }
    if (at(Tok::LParen)) {
        const ArrowGuess guess = guess_arrow();
        if (guess == ArrowGuess::No) {
            restore(snap);
            return false;
        }
        if (guess == ArrowGuess::Maybe) {
            try {
                arrow_signature();
            } catch (const ParseError& e) {
                if (e.fatal) throw;
                restore(snap);
                return false;
            }
        } else {
            arrow_signature();
        }
        arrow_body();
        return true;
    }
    if (at(Tok::Less)) {
        const std::uint32_t lt = t().start;
        try {
            if (!skip_balanced(true) || !at(Tok::LParen)) throw ParseError{lt, "not an arrow"};
            blank_arrow_type_parameters(lt);
            arrow_signature();
        } catch (const ParseError& e) {
            if (e.fatal) throw;
            restore(snap);
            return false;
        }
        arrow_body();
        return true;
    }
    (void)async_start;
    restore(snap);
    return false;
}

Parser::Expr Parser::type_assertion_or_generic_arrow() {
    const std::uint32_t start = t().start;
    {
        const Snapshot snap = snapshot();
        bool arrow = true;
        try {
            if (!skip_balanced(true) || !at(Tok::LParen)) throw ParseError{start, "not an arrow"};
            blank_arrow_type_parameters(start);
            arrow_signature();
        } catch (const ParseError& e) {
            if (e.fatal) throw;
            restore(snap);
            arrow = false;
        }
        if (arrow) {
            arrow_body();
            return {start, false};
        }
    }
    // <T>expr
    next();
    skip_type();
    if (!at(Tok::Greater)) fail_expected("'>'");
    next();
    const std::uint32_t type_end = prev_end_;
    // With a line break inside, `return <T>\n x` would return nothing: keep it in parentheses.
    const bool wrap = has_line_break(start, type_end) || t().newline_before;
    overlay(start, type_end, wrap ? "(" : "");
    unary();
    if (wrap) insert(prev_end_, ")", start);
    return {start, false};
}

// After `f<T>`: is this a list of type arguments (as TypeScript decides) or a comparison?
bool Parser::can_follow_type_arguments() const {
    switch (t().kind) {
    case Tok::LParen:
    case Tok::Template:
    case Tok::TemplateHead:
        return true;
    case Tok::Less:
    case Tok::Greater:
    case Tok::Plus:
    case Tok::Minus:
        return false;
    default:
        break;
    }
    if (t().newline_before) return true;
    if (binary_precedence() > 0 && !at(Tok::Less)) return true;
    return !can_start_expression();
}

bool Parser::try_type_arguments() {
    const Snapshot snap = snapshot();
    const std::uint32_t start = t().start;
    try {
        next();
        for (;;) {
            if (!can_start_type()) {
                restore(snap);
                return false;
            }
            skip_type();
            if (eat(Tok::Comma)) continue;
            if (at(Tok::Greater)) break;
            restore(snap);
            return false;
        }
    } catch (const ParseError& e) {
        if (e.fatal) throw;
        restore(snap);
        return false;
    }
    // A ">" joined to the next character (">>", ">=") closes no type arguments.
    s_.rescan_greater();
    if (!at(Tok::Greater)) {
        restore(snap);
        return false;
    }
    next();
    if (!can_follow_type_arguments()) {
        restore(snap);
        return false;
    }
    blank(start, prev_end_);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Types: consumed, never built. Object types, tuples, parenthesised parts and type argument
// lists are skipped by bracket matching; the grammar is followed only where a type's end must
// be found without a closing bracket.

bool Parser::skip_balanced(bool angles) {
    // Closers expected, innermost last; 0 marks a template literal waiting for its "}".
    std::uint8_t stack[256];
    std::vector<std::uint8_t> overflow;
    std::size_t depth = 0;
    auto push = [&](Tok closer) {
        if (depth < sizeof stack)
            stack[depth] = static_cast<std::uint8_t>(closer);
        else
            overflow.push_back(static_cast<std::uint8_t>(closer));
        ++depth;
        if (depth > 100000) throw ParseError{t().start, "Nesting too deep", true};
    };
    auto top = [&]() -> std::uint8_t {
        return depth <= sizeof stack ? stack[depth - 1] : overflow.back();
    };
    auto pop = [&] {
        if (depth > sizeof stack) overflow.pop_back();
        --depth;
    };
    Tok prev = Tok::LParen;
    Kw prev_kw = Kw::None;
    do {
        const Tok k = t().kind;
        if (!watch_name_.empty() && depth == 1 && k == Tok::Identifier &&
            (prev_kw == Kw::Var || prev_kw == Kw::Let || prev_kw == Kw::Const ||
             prev_kw == Kw::Function || prev_kw == Kw::Class || prev_kw == Kw::Enum ||
             prev_kw == Kw::Namespace || prev_kw == Kw::Module) &&
            s_.token_text() == watch_name_)
            watch_found_ = true;
        switch (k) {
        case Tok::LParen:
            push(Tok::RParen);
            break;
        case Tok::LBracket:
            // `[key]: T` in an object type refers to the value `key`, which keeps its import.
            if (angles && depth && top() == static_cast<std::uint8_t>(Tok::RBrace) &&
                (prev == Tok::LBrace || prev == Tok::Semicolon || prev == Tok::Comma ||
                 t().newline_before))
                note_computed_key();
            push(Tok::RBracket);
            break;
        case Tok::LBrace:
            push(Tok::RBrace);
            break;
        case Tok::TemplateHead:
            push(Tok::Eof);
            break;
        case Tok::Less:
            if (angles) push(Tok::Greater);
            break;
        case Tok::Shl:
            if (angles) {
                push(Tok::Greater);
                push(Tok::Greater);
            }
            break;
        case Tok::RBrace:
            if (depth && top() == static_cast<std::uint8_t>(Tok::Eof)) {
                s_.rescan_template();
                if (at(Tok::TemplateTail)) pop();
                break;
            }
            [[fallthrough]];
        case Tok::RParen:
        case Tok::RBracket:
        case Tok::Greater:
            if (k == Tok::Greater && !angles) break;
            if (!depth || top() != static_cast<std::uint8_t>(k)) return false;
            pop();
            break;
        case Tok::Slash:
        case Tok::SlashAssign:
            // A "/" after something that ends an operand divides; anywhere else it starts a
            // regular expression.
            switch (prev) {
            case Tok::Identifier:
            case Tok::PrivateName:
            case Tok::Number:
            case Tok::BigInt:
            case Tok::String:
            case Tok::Regex:
            case Tok::Template:
            case Tok::TemplateTail:
            case Tok::RParen:
            case Tok::RBracket:
            case Tok::RBrace:
            case Tok::PlusPlus:
            case Tok::MinusMinus:
                break;
            default:
                s_.rescan_regex();
            }
            break;
        case Tok::Eof:
            return false;
        default:
            break;
        }
        prev = t().kind;
        prev_kw = prev == Tok::Identifier ? t().kw : Kw::None;
        next();
    } while (depth);
    return true;
}

void Parser::note_computed_key() {
    if (quiet()) return;
    const auto state = s_.save();
    s_.next();
    if (at(Tok::Identifier)) {
        const Range name{t().start, t().end};
        s_.next();
        while (at(Tok::Dot)) {
            s_.next();
            if (!at(Tok::Identifier)) break;
            s_.next();
        }
        if (at(Tok::RBracket)) uses_.push_back(name);
    }
    s_.restore(state);
}

bool Parser::can_start_type() const {
    switch (t().kind) {
    case Tok::Identifier:
    case Tok::String:
    case Tok::Number:
    case Tok::BigInt:
    case Tok::Template:
    case Tok::TemplateHead:
    case Tok::LBrace:
    case Tok::LBracket:
    case Tok::LParen:
    case Tok::Less:
    case Tok::Minus:
    case Tok::Bar:
    case Tok::Amp:
        return true;
    default:
        return false;
    }
}

void Parser::type_annotation() {
    const std::uint32_t start = t().start;
    next(); // :
    skip_type();
    blank(start, prev_end_);
}

void Parser::type_parameters() {
    if (at(Tok::Shl)) s_.split_shl();
    if (!at(Tok::Less)) return;
    const std::uint32_t start = t().start;
    if (!skip_balanced(true)) fail_expected("'>'");
    blank(start, prev_end_);
}

void Parser::skip_return_type() {
    // Type predicates: `x is T`, `asserts x`, `asserts x is T`, `this is T`.
    if (t().kind == Tok::Identifier && !t().escaped) {
        const Token n = peek();
        if (at_kw(Kw::Asserts) && n.kind == Tok::Identifier && !n.newline_before) {
            next();
            next();
            if (at_kw(Kw::Is) && !t().newline_before) {
                next();
                skip_type();
            }
            return;
        }
        if (n.kind == Tok::Identifier && n.kw == Kw::Is && !n.newline_before) {
            next();
            next();
            skip_type();
            return;
        }
    }
    skip_type();
}

void Parser::skip_type(bool allow_conditional) {
    DepthGuard guard(*this);
    FlagScope context(no_conditional_, !allow_conditional);
    if (at(Tok::Shl)) s_.split_shl();
    if (at(Tok::Less)) { // <T>(x: T) => U
        if (!skip_balanced(true)) fail_expected("'>'");
        if (!at(Tok::LParen) || !skip_balanced(true)) fail_expected("'('");
        expect(Tok::Arrow, "'=>'");
        skip_return_type();
        return;
    }
    if ((at_kw(Kw::New) || (at_kw(Kw::Abstract) && peek().kw == Kw::New)) && !t().escaped) {
        if (at_kw(Kw::Abstract)) next();
        next();
        if (at(Tok::Less) && !skip_balanced(true)) fail_expected("'>'");
        if (!at(Tok::LParen) || !skip_balanced(true)) fail_expected("'('");
        expect(Tok::Arrow, "'=>'");
        skip_return_type();
        return;
    }
    union_type();
    if (allow_conditional && at_kw(Kw::Extends) && !t().newline_before) {
        next();
        skip_type(false);
        expect(Tok::Question, "'?'");
        skip_type();
        expect(Tok::Colon, "':'");
        skip_type();
    }
}

void Parser::union_type() {
    eat(Tok::Bar);
    intersection_type();
    while (eat(Tok::Bar))
        intersection_type();
}

void Parser::intersection_type() {
    eat(Tok::Amp);
    type_operator();
    while (eat(Tok::Amp))
        type_operator();
}

void Parser::type_operator() {
    DepthGuard guard(*this);
    if (t().kind == Tok::Identifier && !t().escaped) {
        if (at_kw(Kw::Keyof) || at_kw(Kw::Unique) || at_kw(Kw::Readonly)) {
            const Token n = peek();
            if (n.kind != Tok::Comma && n.kind != Tok::Greater && n.kind != Tok::RParen &&
                n.kind != Tok::Semicolon && n.kind != Tok::RBracket && n.kind != Tok::Eof &&
                n.kind != Tok::Bar && n.kind != Tok::Amp && n.kind != Tok::Assign) {
                next();
                type_operator();
                return;
            }
        }
        if (at_kw(Kw::Infer)) {
            next();
            if (t().kind != Tok::Identifier) fail_expected("Identifier");
            next();
            if (at_kw(Kw::Extends) && !t().newline_before) {
                // A constraint, unless this `extends` belongs to a conditional type around us.
                const Snapshot snap = snapshot();
                next();
                skip_type(false);
                if (!no_conditional_ && at(Tok::Question)) restore(snap);
            }
            return;
        }
    }
    primary_type();
    while (at(Tok::LBracket) && !t().newline_before) {
        if (!skip_balanced(true)) fail_expected("']'");
    }
}

// At "(" in a type: whether a parameter list follows, decided from its start the way TypeScript
// does, so that `(): (() => void) => f` keeps its last arrow for the function it ends.
bool Parser::starts_function_type() {
    const Snapshot snap = snapshot();
    next();
    bool result = false;
    if (at(Tok::RParen) || at(Tok::Ellipsis)) {
        result = true;
    } else {
        bool name = false;
        if (at(Tok::LBracket) || at(Tok::LBrace)) { // a destructured parameter
            name = skip_balanced(false);
        } else if (t().kind == Tok::Identifier) {
            next();
            name = true;
        }
        if (name) {
            if (at(Tok::Colon) || at(Tok::Comma) || at(Tok::Question) || at(Tok::Assign)) {
                result = true;
            } else if (at(Tok::RParen)) {
                next();
                result = at(Tok::Arrow);
            }
        }
    }
    restore(snap);
    return result;
}

void Parser::primary_type() {
    switch (t().kind) {
    case Tok::Identifier: {
        const Kw k = t().escaped ? Kw::None : t().kw;
        if (k == Kw::Typeof) {
            next();
            if (at_kw(Kw::Import)) {
                next();
                if (!at(Tok::LParen) || !skip_balanced(false)) fail_expected("'('");
            } else {
                if (t().kind != Tok::Identifier) fail_expected("Identifier");
                next();
            }
            while (eat(Tok::Dot))
                name_after_dot();
            if (at(Tok::Less) && !t().newline_before && !skip_balanced(true)) fail_expected("'>'");
            return;
        }
        if (k == Kw::Import) {
            next();
            if (!at(Tok::LParen) || !skip_balanced(false)) fail_expected("'('");
            while (eat(Tok::Dot))
                name_after_dot();
            if (at(Tok::Less) && !t().newline_before && !skip_balanced(true)) fail_expected("'>'");
            return;
        }
        if (k != Kw::None && k < Kw::FirstContextual && k != Kw::This && k != Kw::Void &&
            k != Kw::Null && k != Kw::True && k != Kw::False && k != Kw::Const)
            fail_expected("Type");
        next();
        while (at(Tok::Dot)) {
            next();
            name_after_dot();
        }
        if (at(Tok::Shl) && !t().newline_before) s_.split_shl();
        if (at(Tok::Less) && !t().newline_before && !skip_balanced(true)) fail_expected("'>'");
        return;
    }
    case Tok::String:
    case Tok::Number:
    case Tok::BigInt:
    case Tok::Template:
        next();
        return;
    case Tok::Minus:
        next();
        if (!at(Tok::Number) && !at(Tok::BigInt)) fail_expected("Number");
        next();
        return;
    case Tok::TemplateHead:
    case Tok::LBrace:
    case Tok::LBracket:
        if (!skip_balanced(true)) fail_expected("Closing bracket");
        return;
    case Tok::LParen:
        if (starts_function_type()) { // (a: T) => U
            if (!skip_balanced(true)) fail_expected("')'");
            expect(Tok::Arrow, "'=>'");
            skip_return_type();
            return;
        }
        next(); // a parenthesised type
        skip_type();
        expect(Tok::RParen, "')'");
        return;
    default:
        fail_expected("Type");
    }
}

// ---------------------------------------------------------------------------------------------
// What needs the whole file: imports used only as types, exports of types, the module marker.

void Parser::finish() {
    if (!imports_.empty() || !aliases_.empty()) {
        std::unordered_map<std::string_view, bool> imported;
        for (const auto& decl : imports_) {
            if (decl.default_name.end) imported.emplace(text(decl.default_name), false);
            if (decl.namespace_name.end) imported.emplace(text(decl.namespace_name), false);
            for (const auto& spec : decl.specifiers)
                if (!spec.type_only) imported.emplace(text(spec.local), false);
        }
        for (const auto& alias : aliases_)
            imported.emplace(text(alias.name), false);
        // A cheap filter on length and first letter before the hash lookup.
        std::uint64_t filter = 0;
        auto bit = [](std::string_view n) {
            return std::uint64_t{1} << ((static_cast<unsigned char>(n[0]) * 7 + n.size()) & 63);
        };
        for (const auto& [name, used] : imported)
            filter |= bit(name);
        for (const Range& u : uses_) {
            const std::string_view name = text(u);
            if (!(filter & bit(name))) continue;
            if (auto it = imported.find(name); it != imported.end()) it->second = true;
        }
        auto used = [&](Range r) { return imported[text(r)]; };

        for (auto& decl : imports_) {
            const bool keep_default = decl.default_name.end && used(decl.default_name);
            const bool keep_namespace = decl.namespace_name.end && used(decl.namespace_name);
            std::size_t kept = 0;
            for (auto& spec : decl.specifiers) {
                spec.keep = !spec.type_only && used(spec.local);
                kept += spec.keep;
            }
            if (!keep_default && !keep_namespace && kept == 0) {
                edits_.overlay(decl.stmt.start, decl.stmt.end, decl.hazard ? ";" : "");
                continue;
            }
            kept_module_syntax_ = true;
            const std::uint32_t second_start =
                decl.braces.end ? decl.braces.start : decl.namespace_clause.start;
            if (decl.default_name.end && !keep_default)
                edits_.overlay(decl.default_name.start, second_start);
            if (decl.namespace_name.end && !keep_namespace)
                edits_.overlay(keep_default ? decl.default_name.end : decl.namespace_clause.start,
                               decl.namespace_clause.end);
            if (decl.braces.end && kept == 0) {
                edits_.overlay(keep_default ? decl.default_name.end : decl.braces.start,
                               decl.braces.end);
            } else if (decl.braces.end) {
                // Keep the comma after each kept specifier but the last; drop the rest.
                std::size_t remaining = kept;
                for (const auto& spec : decl.specifiers) {
                    if (spec.keep) {
                        --remaining;
                        if (spec.comma && remaining == 0)
                            edits_.overlay(spec.comma, spec.comma + 1);
                    } else {
                        edits_.overlay(spec.range.start, spec.range.end);
                        if (spec.comma) edits_.overlay(spec.comma, spec.comma + 1);
                    }
                }
            }
        }
        for (const auto& alias : aliases_) {
            if (used(alias.name))
                edits_.overlay(alias.keyword.start, alias.keyword.end, "var");
            else
                edits_.overlay(alias.stmt.start, alias.stmt.end, alias.hazard ? ";" : "");
        }
    }
    if (!exports_.empty()) {
        std::unordered_set<std::string_view> values(value_names_.begin(), value_names_.end());
        std::unordered_set<std::string_view> types;
        for (auto n : type_names_)
            if (!values.count(n)) types.insert(n);
        for (auto& decl : exports_) {
            std::size_t kept = 0;
            for (auto& spec : decl.specifiers) {
                spec.keep = !spec.type_only && (decl.has_from || !types.count(text(spec.local)));
                kept += spec.keep;
            }
            if (kept == 0) {
                edits_.overlay(decl.stmt.start, decl.stmt.end, decl.hazard ? ";" : "");
                continue;
            }
            kept_module_syntax_ = true;
            std::size_t remaining = kept;
            for (const auto& spec : decl.specifiers) {
                if (spec.keep) {
                    --remaining;
                    if (spec.comma && remaining == 0) edits_.overlay(spec.comma, spec.comma + 1);
                } else {
                    edits_.overlay(spec.range.start, spec.range.end);
                    if (spec.comma) edits_.overlay(spec.comma, spec.comma + 1);
                }
            }
        }
    }
    if (module_syntax_ && !kept_module_syntax_) trailer_ = "export {};";
}

} // namespace tsstrip::detail
