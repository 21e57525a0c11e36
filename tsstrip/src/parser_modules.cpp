/*
 * Parses import and export statements and settles at once what it can. Type-only forms, quiet
 * parses and `export as namespace` are removed, and forms ES modules can't express fail. What
 * depends on later uses is recorded instead: imports in imports_, `import A = N.B` aliases in
 * aliases_, and braced or default-identifier exports in exports_, each with the ranges finish()
 * needs to cut unused parts. In module context, specifiers are sorted into value_names_ and
 * type_names_, which finish() compares. Inside a namespace, exported variables and aliases become
 * its properties, and after a top-level using, exports are routed through the tail_* members.
 */
#include "parser_helpers.hpp"

namespace tsstrip::detail {

// Imports and exports.

void Parser::import_attributes() {
    // Skips an attributes clause, `with { ... }` or `assert { ... }`, only when the keyword is on
    // the same line. After the keyword, anything but a balanced brace block is an error.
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
    // Names may be identifiers or string literals. A quoted "type" is never the modifier, which
    // the first-byte check below enforces.
    auto is_name = [&] { return t().kind == Tok::Identifier || t().kind == Tok::String; };
    while (!at(Tok::RBrace)) {
        Specifier spec{};
        spec.range.start = t().start;
        if (!is_name()) fail_expected("Identifier");
        Range first{t().start, t().end};
        Range local = first; // imports: the name bound here; exports: the name referenced
        next();
        // For imports: `{ type }` binds type; `{ type as }` imports a type named as; `{ type as as
        // }` binds the value type as as; `{ type as as x }` binds type as to x; `{ type as x }`
        // binds the value type as x; `{ type x as y }` binds type x to y.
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
        // For exports, local stays on the referenced name. `type as as x` refers to as, `type as
        // as` and `type as x` refer to type, and `type x as y` refers to x.
        spec.local = local;
        // The range ends at the last name read and leaves out the comma. The comma's offset is
        // stored separately so finish() can cut each on its own; 0 means no comma, which is the
        // case just before `}`.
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
    if (ctx == Ctx::Module && module_using_.id)
        fail("An import after a top-level using declaration is not supported");
    // Edits from here on belong to this statement. The mark goes to remove_statement with the
    // start when the whole statement is dropped.
    const std::size_t mark = edits_.mark();
    const std::uint32_t import_kw = t().start;
    next();
    // A side-effect import binds nothing, so finish() has nothing to weigh. It stays, and keeps
    // the file a module, unless the parse is quiet.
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
    // An unescaped `type` is the modifier only when the next token fits: `{` or `*`; any
    // identifier other than `from`; or `from` followed by `from` or `=`, as in `import type from
    // from "x"`. In `import type from "x"`, type is the default name. The scanner looks ahead and
    // restores, and `type` is consumed only once it is known to be the modifier.
    if (at_kw(Kw::Type) && !t().escaped) {
        const auto state = s_.save();
        s_.next();
        if (at(Tok::LBrace) || at(Tok::Star)) {
            type_only = true;
        } else if (t().kind == Tok::Identifier) {
            if (at_kw(Kw::From)) {
                s_.next();
                type_only = at_kw(Kw::From) || at(Tok::Assign); // import type from from "x"
            } else {
                type_only = true;
            }
        }
        s_.restore(state);
        if (type_only) next();
    }
    // `import A = ...` goes to import_equals, and so does `import from = ...`, which the test
    // above excludes. Both carry whether `type` came first.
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
    // An identifier is the default name unless it is `from` directly followed by the module
    // string, so `import from from "x"` still binds from.
    if (t().kind == Tok::Identifier && !at(Tok::LBrace) &&
        !(at_kw(Kw::From) && peek().kind == Tok::String)) {
        decl.default_name = {t().start, t().end};
        names.push_back(s_.token_text());
        next();
        // Without a comma, the clause is only the default name, so the namespace and brace forms
        // are skipped.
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
        // The clause range covers `* as N`, which finish() cuts when N is unused.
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
    // A type-only or quiet import is removed now. In a module its names are still recorded as type
    // names, so finish() drops an `export { T }` of them.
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
    // In a module, each specifier is sorted by its own `type` marker. The statement then waits in
    // imports_ for finish() to cut whatever no use reads.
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
    // `require` followed by `(` is the CommonJS form. It fails unless type-only or quiet, and is
    // removed whenever parsing goes on.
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
    // Only the first identifier of `N.B.C` is recorded as a use, so an import of N counts as read.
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
        // In a namespace N, `export import A = X.B;` loses everything before A and gains `N.`
        // before it, giving `N.A = X.B;`. A joins N's exported variables.
        if (ctx == Ctx::Namespace) {
            // A property of the namespace, referred to as such in its body.
            namespaces_.back().exported_vars.push_back(text(name));
            std::string prefix(namespaces_.back().name);
            prefix += '.';
            blank(start, name.start);
            insert(name.start, prefix, start);
        } else {
            // Outside a namespace, the six-character keyword is overlaid with `var`, giving
            // `export var A = X.B;`.
            overlay(import_kw, import_kw + 6, "var");
        }
        return;
    }
    // A plain alias waits for finish(), which needs the statement range, the `import` keyword
    // range, the bound name and the hazard flag.
    aliases_.push_back({{start, prev_end_}, {import_kw, import_kw + 6}, name, statement_hazard()});
}

void Parser::export_declaration(std::uint32_t start, Ctx ctx) {
    if (ctx == Ctx::Module) module_syntax_ = true;
    // After a top-level `using`: see parser_using.cpp.
    const bool tail = ctx == Ctx::Module && module_using_.id && !quiet();
    auto unsupported = [&] {
        if (tail) fail("This export after a top-level using declaration is not supported");
    };
    const std::size_t mark = edits_.mark();
    const std::uint32_t export_kw = t().start;
    next();
    // Marks kept module syntax only in module context and outside quiet parses.
    auto keep = [&] {
        if (ctx == Ctx::Module && !quiet()) kept_module_syntax_ = true;
    };
    // `export =` is an error unless quiet. Its expression is still parsed, so the statement's end
    // is known before removal.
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
    // Only `type {` and `type *` take the modifier here; `export type X = ...` goes on to
    // type_alias below.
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
        if (type_only || quiet()) {
            remove_statement(start, mark);
        } else {
            keep();
            // Passes SIZE_MAX where the braced form passes the index of its exports_ entry, since
            // this form adds no entry.
            if (tail) tail_move(start, SIZE_MAX);
        }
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
        // Without `from`, the specifiers name local bindings. Recording them as uses means an
        // import that is only re-exported still counts as read in finish().
        if (!decl.has_from)
            for (const auto& spec : decl.specifiers)
                if (!spec.type_only) use(spec.local.start, spec.local.end, false);
        exports_.push_back(std::move(decl));
        if (tail) tail_move(start, exports_.size() - 1);
        return;
    }
    if (at_kw(Kw::Default)) {
        next();
        // End of the `default` keyword, which tail_default receives with the `export` position.
        const std::uint32_t default_end = prev_end_;
        if (at_kw(Kw::Interface) && peek().kind == Tok::Identifier) {
            interface_declaration(start, ctx);
            return;
        }
        // `abstract` before a default class is blanked, and the class is then parsed as usual.
        if (at_kw(Kw::Abstract) && peek().kw == Kw::Class) {
            blank(t().start, t().end);
            next();
        }
        decorators_before_class();
        if (tail) {
            if (!pending_decorators_.empty()) unsupported();
            tail_default(export_kw, default_end);
            return;
        }
        if (at_kw(Kw::Class)) {
            default_export_ = export_kw;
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
        // Any expression other than a bare identifier, and an identifier outside a module or in a
        // quiet parse, is kept as written.
        if (e.identifier && ctx == Ctx::Module && !quiet()) {
            // `export default T` of a type goes like `export { T }`: settled in finish().
            ExportDecl decl{{start, prev_end_}, false, {}, statement_hazard(), true};
            // A single specifier with no comma, so finish() either keeps the statement or removes
            // it whole.
            decl.specifiers.push_back({name, name, 0, false, true});
            exports_.push_back(std::move(decl));
            return;
        }
        keep();
        return;
    }
    if (at_kw(Kw::Import)) {
        unsupported();
        const std::uint32_t import_kw = t().start;
        next();
        import_equals(start, import_kw, ctx, true, false);
        // last_removed_ equal to start means import_equals removed the statement, so there is
        // nothing to keep.
        if (last_removed_ != start) keep();
        return;
    }
    // `export using x` and `export await using x` with no line break are errors. Other uses of
    // these words fall through to the checks below.
    if (!t().escaped && (at_kw(Kw::Using) || at_kw(Kw::Await))) {
        const Token n = peek();
        if (at_kw(Kw::Using) && n.kind == Tok::Identifier && !n.newline_before)
            s_.fail(export_kw, "'export' modifier cannot appear on a 'using' declaration");
        if (at_kw(Kw::Await) && n.kw == Kw::Using && !n.newline_before)
            s_.fail(export_kw, "'export' modifier cannot appear on an 'await using' declaration");
    }
    decorators_before_class();
    if (!pending_decorators_.empty() && !at_kw(Kw::Class) && !at_kw(Kw::Abstract))
        fail("Decorators are not valid here");
    if (tail && !pending_decorators_.empty()) unsupported();
    const bool in_namespace = ctx == Ctx::Namespace && !quiet();
    // A size snapshot, so it can be seen below whether the class declaration added a value name.
    const std::size_t values = value_names_.size();
    const bool is_class = at_kw(Kw::Class) || at_kw(Kw::Abstract);
    bool strip_keyword = false; // `export` before a function or class in a namespace
    switch (t().kw) {
    case Kw::Var:
    case Kw::Let:
    case Kw::Const:
        // `export const enum` is parsed as an enum, not as a variable statement.
        if (at_kw(Kw::Const) && peek().kw == Kw::Enum) {
            unsupported();
            enum_declaration(start, ctx, true);
            break;
        }
        // In the tail, the statement becomes assignments, and its names go to tail_vars_ or
        // tail_lets_ to be declared elsewhere.
        if (tail) {
            tail_decl_kw_ = Kw::Export;
            exported_vars(start, ExportedVarsHome::BeforeUsing);
            return;
        }
        if (in_namespace) {
            exported_vars(start, ExportedVarsHome::Namespace);
            return;
        }
        var_statement(ctx);
        break;
    case Kw::Function:
    case Kw::Async:
        // In the tail, a function keeps its declaration without `export`, and an assignment of it
        // to tail_alias(name) is appended to tail_try_start_. A false return from
        // function_declaration ends here with nothing added.
        strip_keyword = in_namespace;
        if (tail) {
            if (!function_declaration(start, ctx, false, false)) return;
            blank(export_kw, export_kw + 6);
            tail_decl_kw_ = Kw::Function;
            const std::string_view name = value_names_.back();
            tail_try_start_ += " " + tail_alias(name) + " = " + std::string(name) + ";";
            return;
        }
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
        unsupported();
        enum_declaration(start, ctx, true);
        break;
    case Kw::Namespace:
    case Kw::Module:
        unsupported();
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
    if (tail && is_class && value_names_.size() > values && last_removed_ != start) {
        // A class declaration: its copy is made where the class is defined.
        blank(export_kw, export_kw + 6);
        tail_decl_kw_ = Kw::Class;
        const std::string_view name = value_names_.back();
        insert(prev_end_, " " + tail_alias(name) + " = " + std::string(name) + ";", prev_end_);
        return;
    }
    // In a namespace, `export` is blanked before a function or class that wasn't removed.
    if (strip_keyword && last_removed_ != start) blank(export_kw, export_kw + 6);
    if (last_removed_ != start) keep();
}

// The statement becomes assignments to its variables, which live elsewhere: `export const a = 1,
// b, c = f(a);` becomes `a = 1, c = f(a);`, or `N.a = 1, N.c = f(N.a);` in a namespace N (its
// references are settled in finish()). Plain names only.
void Parser::exported_vars(std::uint32_t start, ExportedVarsHome home) {
    const bool in_namespace = home == ExportedVarsHome::Namespace;
    // Outside a namespace, names are collected as text: `var` names into tail_vars_, and `let` and
    // `const` names into tail_lets_.
    std::string* tail_names = in_namespace ? nullptr : at_kw(Kw::Var) ? &tail_vars_ : &tail_lets_;
    next(); // var / let / const
    // Blanks from the statement start to the first name, taking `export const ` with it.
    blank(start, t().start);
    bool first = true;
    for (;;) {
        if (t().kind != Tok::Identifier)
            fail(in_namespace ? "Destructuring exports in namespaces are not supported"
                              : "A destructuring export after a top-level using declaration is not "
                                "supported");
        const Range name{t().start, t().end};
        if (in_namespace) {
            namespaces_.back().exported_vars.push_back(text(name));
        } else {
            if (!tail_names->empty()) *tail_names += ", ";
            *tail_names += text(name);
            declare_name(text(name));
            value_names_.push_back(text(name));
        }
        next();
        // A definite-assignment `!` is blanked.
        if (at(Tok::Bang)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::Colon)) type_annotation();
        if (at(Tok::Assign)) {
            // Every comma is blanked at the loop's end, so each initialized name but the first
            // gets ", " back. In `a = 1, b, c = f(a)`, b has no initializer and is blanked with
            // its annotation, and c regains a comma, giving `a = 1, c = f(a)`.
            std::string prefix = first ? "" : ", ";
            if (in_namespace) {
                prefix += namespaces_.back().name;
                prefix += '.';
            }
            if (!prefix.empty()) insert(name.start, prefix, name.start);
            first = false;
            next();
            if (!in_namespace) {
                binding_name_ = text(name); // names a class expression that follows
                binding_init_ = t().start;
            }
            assignment();
        } else {
            blank(name.start, prev_end_);
        }
        if (!at(Tok::Comma)) break;
        blank(t().start, t().end);
        next();
    }
    consume_semicolon();
    // Records that the namespace now holds values.
    if (in_namespace) namespaces_.back().has_values = true;
}

void Parser::after_namespace_export(std::uint32_t stmt_start, std::string_view name) {
    // Builds ` N.name = name;` (` N.f = f;` for a function f in namespace N) and inserts it right
    // after the declaration just read.
    std::string text = " ";
    text += namespaces_.back().name;
    text += '.';
    text += name;
    text += " = ";
    text += name;
    text += ';';
    insert(prev_end_, text, stmt_start);
}

} // namespace tsstrip::detail
