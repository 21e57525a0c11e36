/*
 * Parses JavaScript and TypeScript statements while rewriting the source through edits: type
 * syntax is blanked, bodiless function declarations are removed, constructor parameter properties
 * become assignments, and `using` declarations are wrapped for disposal. statement dispatches on
 * the current token. keyword_statement returns false when a contextual keyword turns out to be an
 * ordinary identifier, and statement then parses an expression statement instead.
 * statements_until_brace owns each braced list: it installs a fresh UsingFrame, scope and
 * declaration mark, and restores all three at the closing brace. Declarators flow through
 * declarations, binding_target and binding_element, which bind names in the current scope and, at
 * module level, collect them into value_names_.
 */
#include "parser_helpers.hpp"

#include <string>
#include <utility>

namespace tsstrip::detail {

// Statements: blocks, control flow, variables and functions.

void Parser::statement(Ctx ctx) {
    nest();
    // Captured before any decorators are consumed, so a decorated class declaration starts at its
    // first `@`.
    const std::uint32_t start = t().start;
    switch (t().kind) {
    case Tok::LBrace:
        block();
        return;
    case Tok::Semicolon:
        next();
        return;
    case Tok::At: {
        // The decorators are consumed first; only a class may follow them, possibly behind export,
        // abstract or declare.
        decorators_before_class();
        if (at_kw(Kw::Class) || at_kw(Kw::Export) || at_kw(Kw::Abstract) || at_kw(Kw::Declare)) {
            if (!keyword_statement(ctx, start)) fail("Decorators are not valid here");
            return;
        }
        fail("Decorators are not valid here");
    }
    case Tok::Identifier:
        // A keyword written with escapes is never treated as a keyword here. When
        // keyword_statement declines, the token is read as the start of an expression.
        if (!t().escaped && t().kw != Kw::None && keyword_statement(ctx, start)) return;
        break;
    default:
        break;
    }
    expression_statement();
}

// Returns false, having consumed nothing, when the keyword is used as an identifier in this
// position, e.g. `type` followed by a line break. The caller then parses an expression statement.
// Keywords that can only continue another statement fail instead.
bool Parser::keyword_statement(Ctx ctx, std::uint32_t start) {
    nest();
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
        // `let` declares only when a destructuring pattern follows, or a name other than `in` or
        // `instanceof` (those make `let` an operand).
        if ((n.kind == Tok::Identifier && n.kw != Kw::In && n.kw != Kw::Instanceof) ||
            n.kind == Tok::LBracket || n.kind == Tok::LBrace) {
            var_statement(ctx);
            return true;
        }
        return false;
    }
    case Kw::Using: {
        const Token n = peek();
        // A line break after `using`, or a following `in`/`instanceof`, leaves `using` an
        // identifier.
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
            // `await using x` needs two tokens of lookahead. The scanner is advanced past `await`
            // to peek beyond `using`, then rewound, so nothing is consumed.
            const auto state = s_.save();
            s_.next();
            const Token after = peek();
            s_.restore(state);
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
        // Only `async function` on one line is a declaration; otherwise `async` starts an
        // expression.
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
            // `abstract` is blanked and skipped. class_declaration still receives the start
            // captured before `abstract`.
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
        // The semicolon after `do ... while (...)` is taken if present and never required.
        eat(Tok::Semicolon);
        return true;
    case Kw::Return:
        next();
        // A return value must start on the same line: `return` followed by a line break returns
        // nothing.
        if (!at(Tok::Semicolon) && !at(Tok::RBrace) && !at(Tok::Eof) && !t().newline_before)
            expression();
        consume_semicolon();
        return true;
    case Kw::Break:
    case Kw::Continue:
        next();
        // A label after break or continue counts only on the same line.
        if (is_identifier() && !t().newline_before) next();
        consume_semicolon();
        return true;
    case Kw::Throw:
        next();
        // Unlike return, a line break after throw is an error rather than the end of the
        // statement.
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
        // `import(` and `import.` begin expressions, so they are left to expression_statement.
        if (n.kind == Tok::LParen || n.kind == Tok::Dot) return false;
        import_declaration(start, ctx);
        return true;
    }
    case Kw::Export:
        export_declaration(start, ctx);
        return true;
    case Kw::Interface: {
        const Token n = peek();
        // `interface` and `type` start declarations only when a name follows on the same line; in
        // `type = 1`, `type` stays a variable.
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
        // `namespace` and `module` take a string name as well as an identifier.
        if ((n.kind == Tok::Identifier || n.kind == Tok::String) && !n.newline_before) {
            namespace_declaration(start, ctx, false);
            return true;
        }
        return false;
    }
    case Kw::Global: {
        // `global { ... }` is accepted only while quiet() holds.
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
    // These keywords only continue a statement, so finding one at a statement's start is an error.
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
    // The frame collects the `using` declarations made directly in this list; open records the end
    // of the `{` just consumed.
    UsingFrame usings;
    usings.open = prev_end_;
    // Installing the frame makes this list a place where var_statement accepts `using`. The
    // previous frame is put back before the closing brace is consumed.
    UsingFrame* const saved_using = std::exchange(using_frame_, &usings);
    const std::uint32_t saved_scope = scope_;
    const std::size_t saved_declared = declared_.size();
    // A namespace body gets a function-kind scope and any other list a block scope. Both are
    // undone by restoring scope_, not by a close call.
    open_scope(ctx == Ctx::Namespace ? ScopeKind::Function : ScopeKind::Block);
    while (!at(Tok::RBrace)) {
        if (at(Tok::Eof)) fail_expected("'}'");
        // var_statement compares against this, so `using` is accepted only as a whole statement of
        // this list, not as the body of an if or loop.
        list_item_ = t().start;
        // In a constructor, the first `super(...)` call marks where parameter property assignments
        // go: after it. A `;` is put first when that statement did not end in one, e.g. `super()`
        // followed by a line break.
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
            // A string counts as a directive when a `;`, `}` or line break follows it. Something
            // like `"a" + b` ends the prologue, and in_prologue then stays false.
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
            // last_removed_ equal to start means the statement was removed as type-only. Any other
            // statement that is not an empty `;` marks the namespace as having values.
            if (last_removed_ != start && !empty && !quiet()) namespaces_.back().has_values = true;
            continue;
        }
        statement(ctx);
    }
    // The outer frame comes back first. close_using_list runs only when a `using` was declared
    // here (usings.id non-zero), positioned at the `}`.
    using_frame_ = saved_using;
    if (usings.id) close_using_list(lowering(), usings, t().start);
    next();
    scope_ = saved_scope;
    // Names declared in this list are dropped, back to the count saved on entry.
    forget_declarations(saved_declared);
}

void Parser::expression_statement() {
    const Expr e = expression();
    // An identifier followed by `:` is a label. unuse is called with its start so the name is not
    // left recorded as a use, and the labelled statement is parsed in block context.
    if (e.identifier && at(Tok::Colon)) { // a label
        unuse(e.start);
        next();
        statement(Ctx::Block);
        return;
    }
    consume_semicolon();
}

void Parser::var_statement(Ctx ctx) {
    // `await using` and `using` are accepted only where a frame is installed and only as a whole
    // list item. switch_statement clears the frame, so they fail inside switch clauses.
    if (at_kw(Kw::Await) || at_kw(Kw::Using)) {
        if (!using_frame_ || t().start != list_item_)
            fail("A using declaration is not supported here");
        const bool async = at_kw(Kw::Await);
        if (async && in_static_block_)
            fail("'await using' statements are only allowed within async functions and at the "
                 "top levels of modules");
        // using_keyword is told whether this is the module's own frame. The non-zero env it
        // returns makes declarations wrap each initializer.
        const std::uint32_t env = using_keyword(*using_frame_, using_frame_ == &module_using_);
        var_binding_ = false;
        // Saved and restored around declarations, so an enclosing declaration's env and async flag
        // survive a nested statement.
        const auto saved_env = std::exchange(using_env_, env);
        const auto saved_async = std::exchange(using_async_, async);
        using_head_ = UsingHead::Statement;
        using_names_ = using_frame_;
        declarations(false, ctx);
        using_env_ = saved_env;
        using_async_ = saved_async;
        consume_semicolon();
        return;
    }
    // declarations reads var_binding_ once and clears it; next() consumes `var`, `let` or `const`.
    var_binding_ = at_kw(Kw::Var);
    next();
    declarations(false, ctx);
    consume_semicolon();
}

// no_in is true in for-loop heads, where `in` must end an initializer.
void Parser::declarations(bool no_in, Ctx ctx) {
    const bool is_var = var_binding_;
    var_binding_ = false;
    std::vector<std::string_view>* saved = collect_names_;
    if (ctx == Ctx::Module) collect_names_ = &value_names_;
    // A `using` declaration's own rules, which TypeScript's checker enforces.
    const UsingHead using_head = std::exchange(using_head_, UsingHead::None);
    UsingFrame* const using_names = std::exchange(using_names_, nullptr);
    for (;;) {
        // Patterns have no single name. The empty view then skips the name checks and the naming
        // of anonymous initializers.
        const std::string_view name = t().kind == Tok::Identifier ? s_.token_text() : "";
        if (using_head != UsingHead::None) {
            if (at(Tok::LBracket) || at(Tok::LBrace))
                fail("'using' declarations may not have binding patterns");
            if (in_static_block_ && at_kw(Kw::Await) && !t().escaped)
                fail("'await' is not allowed as a name in a class static block");
            if (using_names && !name.empty()) {
                // Redeclaring a `using` name in the same list fails, as does a clash with a name
                // already declared in scope.
                if (using_names->names.count(name) || declared_in_scope(name))
                    fail(("Cannot redeclare block-scoped variable '" + std::string(name) + "'")
                             .c_str());
                using_names->names.insert(name);
            }
        }
        {
            FlagScope flag(var_binding_, is_var);
            binding_target(ctx);
        }
        // Names are collected only from the binding itself, not from its type or initializer.
        collect_names_ = saved;
        // A definite assignment `!`, as in `let x!: T`, is blanked.
        if (at(Tok::Bang)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::Colon)) type_annotation();
        // A plain `using` statement needs an initializer. A for-of head (ForOf) gets its value
        // from the iterable instead.
        if (using_head == UsingHead::Statement && !at(Tok::Assign))
            fail("'using' declarations must be initialized");
        if (at(Tok::Assign)) {
            next();
            FlagScope flag(no_in_, no_in);
            binding_name_ = name; // names a class expression that follows
            binding_init_ = t().start;
            // Cleared while the initializer is parsed, so `using` declarations nested in it are
            // not wrapped with this env. It is restored afterwards for the next declarator.
            const std::uint32_t env = std::exchange(using_env_, 0); // not for nested ones
            // With env 2, the initializer `f()` becomes `__addDisposableResource(env_2, f(),
            // false)`; `await using` passes true instead.
            if (env)
                insert(t().start, "__addDisposableResource(env_" + std::to_string(env) + ", ",
                       t().start);
            const std::uint32_t init = t().start;
            const Expr value = assignment();
            // Passed through a call, an anonymous function or class would lose the name that
            // the binding gives it: it gets it explicitly.
            if (env && value.anonymous && !name.empty())
                set_function_name(lowering(), init, prev_end_,
                                  anonymous_class_kw_ == init ? anonymous_class_open_ : UINT32_MAX,
                                  name);
            if (env) insert(prev_end_, using_async_ ? ", true)" : ", false)", prev_end_);
            using_env_ = env;
        }
        if (!eat(Tok::Comma)) break;
        // collect_names_ was reset after the previous target, so each further declarator points it
        // back at value_names_.
        if (ctx == Ctx::Module) collect_names_ = &value_names_;
    }
    collect_names_ = saved;
}

// Binds every name in an identifier, array pattern or object pattern through bind_local, also
// pushing it into collect_names_ when that is set. Defaults are parsed with `in` allowed.
void Parser::binding_target(Ctx ctx) {
    nest();
    if (at(Tok::LBracket)) {
        next();
        while (!at(Tok::RBracket)) {
            // Holes such as `[, a]` are bare commas.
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
                    // Shorthand `{ a }` or `{ a = 1 }` binds the key itself, so only an identifier
                    // key may omit the colon.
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
    // A plain name must be an identifier token that is_identifier accepts, or one written with
    // escapes.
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
    // The edit mark lets remove_statement discard the edits made while parsing a bodiless
    // declaration, together with the statement.
    const std::size_t mark = edits_.mark();
    std::string_view name;
    const bool has_body = function_rest(&name);
    if (!has_body) { // an overload signature, or a declaration without a body
        consume_semicolon();
        remove_statement(stmt_start, mark);
        return false;
    }
    // Only declarations that keep a body bind their name; at module level the name is also listed
    // as a value.
    if (!name.empty()) {
        declare_name(name);
        if (ctx == Ctx::Module) value_names_.push_back(name);
    }
    // A function exported from a namespace also needs after_namespace_export with its name.
    if (exported && ctx == Ctx::Namespace && !name.empty())
        after_namespace_export(stmt_start, name);
    return true;
}

// From `async`/`function` to the end of the body; false when there is no body.
bool Parser::function_rest(std::string_view* name_out) {
    if (at_kw(Kw::Async)) next();
    expect_kw(Kw::Function, "'function'");
    eat(Tok::Star);
    // After an optional `*`, a name is taken unless `(` or `extends` follows the keyword directly.
    if (t().kind == Tok::Identifier && !at(Tok::LParen) && t().kw != Kw::Extends) {
        if (name_out) *name_out = s_.token_text();
        next();
    }
    open_scope(ScopeKind::Function); // the parameters'
    type_parameters();
    parameters(nullptr);
    // The return type is blanked from its colon to the end of the type, type predicates included.
    if (at(Tok::Colon)) {
        const std::uint32_t colon = t().start;
        next();
        skip_return_type();
        blank(colon, prev_end_);
    }
    const bool body = at(Tok::LBrace);
    if (body) function_body(nullptr);
    // The parameter scope is closed whether or not a body followed.
    close_scope();
    return body;
}

void Parser::parameters(CtorContext* ctor) {
    nest();
    // Only a class's methods and constructor take parameter decorators.
    std::vector<ParamDecorator>* decorators = std::exchange(param_decorators_, nullptr);
    expect(Tok::LParen, "'('");
    bool first = true;
    std::uint32_t index = 0;
    while (!at(Tok::RParen)) {
        // Parameter decorators require the legacy form; otherwise NeedsLegacyDecorators is thrown.
        // Each decorator records its parameter's index, counted without a `this` parameter.
        if (at(Tok::At)) {
            if (!decorators) fail("Decorators are not valid here");
            if (decorator_form_ != DecoratorForm::Legacy) throw NeedsLegacyDecorators{};
            while (at(Tok::At))
                decorators->push_back({index, decorator()});
        }
        const std::uint32_t param_start = t().start;
        bool property = false;
        // Modifiers make a parameter property. A modifier word counts only when a name, pattern or
        // `...` follows on the same line, so `(readonly)` or `(public: number)` keep the word as
        // the parameter's name.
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
            // The modifiers are blanked. In a constructor, an identifier parameter's name is
            // queued for a `this.x = x;` assignment.
            blank(param_start, t().start);
            if (at(Tok::At)) fail("Decorators go before the parameter's modifiers");
            if (ctor && t().kind == Tok::Identifier) ctor->properties.push_back(s_.token_text());
        }
        // A leading `this` parameter is type-only. For `(this: Foo, x)`, the text `this: Foo,` is
        // blanked, comma included, and index is not advanced.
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
        ++index;
        eat(Tok::Ellipsis);
        binding_target(Ctx::Block);
        // The optional marker `?` is blanked.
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
    nest();
    // The end of `{` is where parameter property assignments go when no super call or directive
    // came first.
    const std::uint32_t open_end = t().end;
    expect(Tok::LBrace, "'{'");
    FlagScope flag(no_in_, false);
    // A function body resets no_in_, in_static_block_ and enum_context_, so enclosing loop heads,
    // static blocks or enums do not affect its statements.
    FlagScope static_block(in_static_block_, false);
    const EnumContext* saved_enum = enum_context_;
    enum_context_ = nullptr;
    statements_until_brace(Ctx::Block, ctor);
    enum_context_ = saved_enum;
    // For `constructor(private a) { super(); }` the text is ` this.a = a;`, inserted after
    // `super();`. After a bare `super()` with no semicolon, the text starts with `;`.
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

// Searches from the most recent edit backwards for one starting at start with zero length and a
// non-empty range. It gives that edit the one-character text `;`, appended to edits_.texts. Only
// the first match changes, and nothing changes when none exists.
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
    // for_start and lparen anchor the hoisting done when a classic loop declares `using`.
    const std::uint32_t for_start = t().start;
    next();
    if (at_kw(Kw::Await)) next();
    const std::uint32_t lparen = t().start;
    expect(Tok::LParen, "'('");
    // One scope holds the head's declarations for both the head and the body; close_scope ends it
    // on either return path.
    open_scope(); // the loop's declarations
    bool declaration = false;
    UsingFrame usings; // `for (using x of xs)`, `for (using x = f(); ;)`
    std::string using_name;
    bool classic_using = false;
    if (at_kw(Kw::Var) || at_kw(Kw::Const)) {
        declaration = true;
    } else if (at_kw(Kw::Let) || at_kw(Kw::Using)) {
        const Token n = peek();
        // `let` and `using` declare when a pattern follows, or a name other than `in`/`of`.
        declaration = (n.kind == Tok::Identifier && n.kw != Kw::In && n.kw != Kw::Of) ||
                      n.kind == Tok::LBracket || n.kind == Tok::LBrace;
        if (at_kw(Kw::Using) && n.kw == Kw::Of && !n.escaped) {
            // `for (using of = x;;)` declares `of`; `for (using of xs)` iterates into `using`.
            const auto state = s_.save();
            // Advances past `using` and `of` to see whether `=` follows, then rewinds.
            s_.next();
            s_.next();
            declaration = at(Tok::Assign);
            s_.restore(state);
        }
    } else if (at_kw(Kw::Await) && peek().kw == Kw::Using) {
        declaration = true;
    }
    if (at(Tok::Semicolon)) {
        // classic loop without an initialiser
    } else if (declaration && (at_kw(Kw::Using) || at_kw(Kw::Await))) {
        const std::uint32_t head = t().start;
        if (at_kw(Kw::Await) && in_static_block_)
            fail("'await using' statements are only allowed within async functions and at the "
                 "top levels of modules");
        const bool async = at_kw(Kw::Await);
        const std::uint32_t env = using_keyword(usings, true);
        var_binding_ = false;
        // The first declarator's name, when it is an identifier, is kept for open_for_of_using.
        if (t().kind == Tok::Identifier) using_name = s_.token_text();
        const Token after_name = peek();
        const bool of = after_name.kw == Kw::Of && !after_name.escaped;
        // In a for-of head, declarations gets no env, so nothing is wrapped there. Disposal is set
        // up by open_for_of_using after `)` and by close_for_using after the body.
        using_head_ = of ? UsingHead::ForOf : UsingHead::Statement;
        using_names_ = &usings;
        if (of) {
            declarations(true, Ctx::Block);
        } else {
            // `for (using a = f(); ...; ...)`: the declarations move before the loop, into a
            // block that disposes of them when the loop ends.
            const auto saved_env = std::exchange(using_env_, env);
            const auto saved_async = std::exchange(using_async_, async);
            declarations(true, Ctx::Block);
            using_env_ = saved_env;
            using_async_ = saved_async;
            // `for (using x = y of z)` is rejected, with the error placed at the token after the
            // name.
            if (at_kw(Kw::Of) || at_kw(Kw::In))
                s_.fail(after_name.start,
                        "The variable declaration of a 'for...of' statement cannot have an "
                        "initializer");
            if (!at(Tok::Semicolon)) fail_expected("';'");
            // hoist_for_using receives the span from the head through the `;`.
            if (env) hoist_for_using(lowering(), for_start, lparen, head, t().end, env);
            classic_using = env != 0;
        }
    } else if (declaration) {
        var_binding_ = at_kw(Kw::Var);
        next();
        declarations(true, Ctx::Block);
    } else {
        // no_in_ stops the expression at `in`, so `for (x in o)` reaches the in branch below.
        FlagScope flag(no_in_, true);
        expression();
    }
    if (at_kw(Kw::Of) || at_kw(Kw::In)) {
        const bool of = at_kw(Kw::Of);
        next();
        // A for-of iterable is a single assignment expression; for-in allows a comma expression.
        if (of)
            assignment();
        else
            expression();
        expect(Tok::RParen, "')'");
        if (usings.id) open_for_of_using(lowering(), prev_end_, usings, using_name);
        statement(Ctx::Block);
        if (usings.id) close_for_using(lowering(), prev_end_, usings);
        close_scope();
        return;
    }
    expect(Tok::Semicolon, "';'");
    if (!at(Tok::Semicolon)) expression();
    expect(Tok::Semicolon, "';'");
    if (!at(Tok::RParen)) expression();
    expect(Tok::RParen, "')'");
    statement(Ctx::Block);
    if (classic_using) close_for_using(lowering(), prev_end_, usings);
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
        // The catch binding is optional, as in `catch {`. Its type annotation, as in `catch (e:
        // unknown)`, is blanked, and its scope also covers the block.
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
    // A try with neither clause is an error.
    if (!handled) fail_expected("'catch' or 'finally'");
}

void Parser::switch_statement() {
    next();
    parenthesized_expression();
    expect(Tok::LBrace, "'{'");
    // The clauses share one scope, ended by restoring scope_. The frame is cleared so `using`
    // inside a clause fails in var_statement.
    const std::uint32_t saved_scope = scope_;
    open_scope();
    UsingFrame* const saved_using = std::exchange(using_frame_, nullptr);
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
    using_frame_ = saved_using;
    next();
    scope_ = saved_scope;
}

} // namespace tsstrip::detail
