/*
 * Parses class declarations and expressions with their members and decorators, blanking
 * TypeScript-only syntax in place and collecting what the decorator lowering needs into a
 * ClassFrame. class_declaration, and the path through decorators_before_class, lead into
 * class_rest. class_rest takes any pending class decorators, handles the heritage clauses and
 * calls class_member for each body element. decorator() parses one `@` expression into a Decorator
 * that holds the `@` position and the expression's span. After the body, a class that carries any
 * decorator goes to the legacy or standard lowering, chosen by decorator_form_, while `accessor`
 * fields are lowered as each one ends.
 */
#include "parser_helpers.hpp"

#include <algorithm>
#include <utility>

namespace tsstrip::detail {

// Classes, their members and decorators, recorded in a ClassFrame for the lowering in lower/ to
// rewrite: decorated classes (in either form) once the class ends, `accessor` fields as they end.

void Parser::class_declaration(std::uint32_t stmt_start, Ctx ctx, bool exported, bool is_default) {
    std::string_view name;
    // For a default export, the pending default_export_ position is handed on and reset to
    // UINT32_MAX in the same step, so a later class cannot pick it up.
    class_rest(&name, is_default ? std::exchange(default_export_, UINT32_MAX) : UINT32_MAX);
    if (!name.empty()) {
        declare_name(name);
        if (ctx == Ctx::Module) value_names_.push_back(name);
    }
    // Only a named, exported class inside a namespace needs the follow-up that attaches it to the
    // namespace object.
    if (exported && ctx == Ctx::Namespace && !name.empty())
        after_namespace_export(stmt_start, name);
}

// The decorators wait in pending_decorators_ until class_rest moves them into the class's frame.
void Parser::decorators_before_class() {
    while (at(Tok::At))
        pending_decorators_.push_back(decorator());
}

void Parser::class_rest(std::string_view* name_out, std::uint32_t default_export) {
    nest();
    ClassFrame cls;
    cls.decorators = std::move(pending_decorators_);
    // A moved-from vector is valid but unspecified, so clear() makes sure the next class starts
    // with no decorators.
    pending_decorators_.clear();
    cls.class_kw = t().start;
    const std::uint32_t first = cls.decorators.empty() ? cls.class_kw : cls.decorators.front().at;
    // For a class expression, the binding's name is inferred only when the class, or its first
    // decorator, begins exactly at the binding's initialiser, as in `const A = class {}`.
    if (!name_out && first == binding_init_) cls.inferred_name = binding_name_;
    expect_kw(Kw::Class, "'class'");
    // In `class extends B` and `class implements I` the contextual keywords are not taken as a
    // name.
    if (t().kind == Tok::Identifier && t().kw != Kw::Extends && t().kw != Kw::Implements) {
        cls.name = s_.token_text();
        if (name_out) *name_out = cls.name;
        next();
    }
    type_parameters();
    if (at_kw(Kw::Extends)) {
        cls.extends_kw_end = t().end;
        next();
        cls.extends.start = t().start;
        lhs();
        cls.extends.end = prev_end_;
        // Type arguments on the superclass, as in `extends B<T>`, are skipped and blanked.
        if (at(Tok::Less)) {
            const std::uint32_t start = t().start;
            if (!skip_balanced(true)) fail_expected("'>'");
            blank(start, prev_end_);
        }
    }
    // The whole `implements` clause, from the keyword to the last type, is blanked.
    if (at_kw(Kw::Implements)) {
        const std::uint32_t start = t().start;
        next();
        do
            skip_type();
        while (eat(Tok::Comma));
        blank(start, prev_end_);
    }
    // body_open is the end of the "{", the place where inserts land just inside the body.
    cls.body_open = t().end;
    expect(Tok::LBrace, "'{'");
    // `in` is allowed again inside the body, even when the class sits inside a for-loop head.
    FlagScope flag(no_in_, false);
    {
        // Out again however the body ends: a speculative parse may fail inside it and go on.
        std::vector<ClassFrame*>* named = cls.name.empty() ? nullptr : &classes_[cls.name];
        // cls lives on this stack frame, so its address in classes_ stays valid only while the
        // body parses, which is why Leave pops it on every way out.
        if (named) named->push_back(&cls);
        struct Leave {
            std::vector<ClassFrame*>* named;
            ~Leave() {
                if (named) named->pop_back();
            }
        } leave{named};
        while (!at(Tok::RBrace)) {
            if (at(Tok::Eof)) fail_expected("'}'");
            class_member(cls);
        }
    }
    cls.body_close = t().start;
    next();
    cls.end = prev_end_;
    // A quiet parse records nothing for lowering.
    if (quiet()) return;
    // A class also counts as decorated when only a constructor parameter or a member's parameter
    // carries a decorator.
    const bool decorated = !cls.decorators.empty() || !cls.ctor_params.empty() ||
                           std::any_of(cls.members.begin(), cls.members.end(), [](const Member& m) {
                               return !m.decorators.empty() || !m.params_decorators.empty();
                           });
    if (!decorated) {
        // Only an undecorated class declaration without a name, such as `export default class {}`,
        // records its keyword and body positions. A class expression records nothing.
        if (!name_out && cls.name.empty()) {
            anonymous_class_kw_ = cls.class_kw;
            anonymous_class_open_ = cls.body_open;
        }
        return;
    }
    if (decorator_form_ == DecoratorForm::Legacy) {
        // In the legacy form, a decorated class expression is reported as an error.
        if (!name_out) s_.fail(cls.class_kw, "Decorators are not valid on a class expression");
        lower_legacy_decorators(lowering(), cls, default_export);
    } else {
        lower_standard_decorators(lowering(), cls, default_export, name_out == nullptr);
    }
}

// Looks ahead from "[" without consuming anything. `[key: string]` is an index signature, while
// `[key]` is a computed name. The scanner state is restored in either case.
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

void Parser::class_member(ClassFrame& cls) {
    const std::uint32_t start = t().start;
    // The mark lets a removed member drop every edit made inside it before its whole span is
    // overlaid.
    const std::size_t mark = edits_.mark();
    if (eat(Tok::Semicolon)) return;
    Member member;
    while (at(Tok::At))
        member.decorators.push_back(decorator());
    const bool decorated = !member.decorators.empty();
    bool remove = false;
    bool constructor = false;
    std::uint32_t accessor_kw = UINT32_MAX, accessor_end = 0;
    std::uint32_t first_blank = UINT32_MAX; // a stripped modifier that starts the member
    for (;;) {
        // An escaped identifier is never a modifier.
        if (t().kind != Tok::Identifier || t().escaped) break;
        const Kw k = t().kw;
        const bool ts = is_ts_member_modifier(k);
        if (!ts && k != Kw::Static && k != Kw::Accessor) break;
        const Token n = peek();
        const bool can_follow =
            n.kind == Tok::LBracket || n.kind == Tok::LBrace || n.kind == Tok::Star ||
            n.kind == Tok::Ellipsis || n.kind == Tok::PrivateName || n.kind == Tok::Identifier ||
            n.kind == Tok::String || n.kind == Tok::Number || n.kind == Tok::BigInt;
        // A word counts as a modifier only when a member name can follow it. Except for `static`,
        // that name must be on the same line, so in `public` followed by a line break, `public` is
        // the field's name.
        if (!can_follow || (n.newline_before && k != Kw::Static)) break;
        // `static {` opens a static block, but any other modifier before "{" is the member's name.
        if (n.kind == Tok::LBrace && k != Kw::Static) break;
        if (ts) {
            // `declare` and `abstract` members have no run-time form, so the whole member goes.
            if (k == Kw::Declare || k == Kw::Abstract) remove = true;
            // Recorded only when the modifier is the member's very first token, with no decorator
            // before it.
            if (first_blank == UINT32_MAX && t().start == start && !decorated) first_blank = start;
            blank(t().start, t().end);
        }
        if (k == Kw::Static) member.is_static = true;
        if (k == Kw::Accessor) {
            accessor_kw = t().start;
            accessor_end = t().end;
        }
        next();
    }
    // `x = 1` followed by a line `private [k] = 2` must not become `x = 1[k] = 2`.
    if (first_blank != UINT32_MAX && (at(Tok::LBracket) || at(Tok::Star)))
        semicolon_into_blank(first_blank);
    if (member.is_static && at(Tok::LBrace)) { // static block
        FlagScope flag(in_static_block_, true);
        block();
        return;
    }
    // An index signature is removed whole. It may end with ";", ",", "}" or a line break.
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
        member.head = t().start;
        // `async` is a modifier only when a name or "*" follows on the same line, so `async() {}`
        // and `async = 1` are members named async.
        if (at_kw(Kw::Async) && !t().escaped) {
            const Token n = peek();
            if (!n.newline_before && (is_property_name_start(n) || n.kind == Tok::Star)) {
                member.is_async = true;
                next();
            }
        }
        member.is_generator = eat(Tok::Star);
        if ((at_kw(Kw::Get) || at_kw(Kw::Set)) && !t().escaped) {
            const Token n = peek();
            // Likewise, `get` and `set` are taken as getter or setter only when a property name
            // follows.
            if (is_property_name_start(n)) {
                member.kind = at_kw(Kw::Get) ? MemberKind::Getter : MemberKind::Setter;
                next();
            }
        }
        // A constructor may also be written as a string literal in either kind of quote.
        const bool is_constructor = at_kw(Kw::Constructor) ||
                                    s_.token_text() == "\"constructor\"" ||
                                    s_.token_text() == "'constructor'";
        constructor = is_constructor;
        const Kw name_kw = t().kind == Tok::Identifier && !t().escaped ? t().kw : Kw::None;
        member.name_kind = at(Tok::Identifier)    ? NameKind::Identifier
                           : at(Tok::PrivateName) ? NameKind::Private
                           : at(Tok::LBracket)    ? NameKind::Computed
                                                  : NameKind::Literal;
        member.name.start = t().start;
        property_name();
        member.name.end = prev_end_;
        // The optional marker `?` or the definite marker `!` is blanked.
        if (at(Tok::Question) || at(Tok::Bang)) {
            blank(t().start, t().end);
            next();
        }
        if (at(Tok::LParen) || at(Tok::Less)) {
            if (member.kind == MemberKind::Field) member.kind = MemberKind::Method;
            open_scope(ScopeKind::Function); // the parameters'
            type_parameters();
            member.params = t().start;
            CtorContext ctor;
            // Parameter decorators of the constructor go to the class's ctor_params. Those of any
            // other method go to the member's own list.
            param_decorators_ = is_constructor ? &cls.ctor_params : &member.params_decorators;
            parameters(is_constructor ? &ctor : nullptr);
            if (at(Tok::Colon)) {
                const std::uint32_t colon = t().start;
                next();
                skip_return_type();
                blank(colon, prev_end_);
            }
            if (at(Tok::LBrace)) {
                const std::uint32_t body_open = t().end;
                function_body(is_constructor ? &ctor : nullptr);
                close_scope();
                member.end = prev_end_;
                if (is_constructor) {
                    // Constructor code is later inserted after the super() call when one was
                    // found, otherwise just inside the body's "{".
                    cls.ctor_insert = ctor.found_super ? ctor.insert_at : body_open;
                    cls.ctor_needs_semicolon = ctor.found_super && ctor.needs_semicolon;
                }
            } else {
                close_scope();
                consume_semicolon();
                // A method without a body, such as an overload signature, is removed.
                remove = true;
            }
        } else {
            if (accessor_kw != UINT32_MAX) member.kind = MemberKind::Accessor;
            std::uint32_t annotation = UINT32_MAX;
            if (at(Tok::Colon)) {
                annotation = t().start;
                type_annotation();
            }
            if (at(Tok::Assign)) {
                // Once an initialiser follows, the annotation no longer ends the member, so no
                // semicolon is placed there.
                annotation = UINT32_MAX;
                next();
                member.init.start = t().start;
                assignment();
                member.init.end = prev_end_;
            }
            // A field named like a modifier (`set: T` before `constructor()`) would join the
            // next member once its type is gone.
            if (annotation != UINT32_MAX && !at(Tok::Semicolon) && !at(Tok::RBrace) &&
                (name_kw == Kw::Get || name_kw == Kw::Set || name_kw == Kw::Static ||
                 name_kw == Kw::Accessor || name_kw == Kw::Async))
                semicolon_into_blank(annotation);
            consume_semicolon();
            member.end = prev_end_;
        }
    }
    if (remove) {
        edits_.rollback(mark);
        // The member's own edits are discarded and its span is overlaid. The text is ";" when the
        // next member starts with "[" or "*", so that it cannot join the preceding expression.
        overlay(start, prev_end_, at(Tok::LBracket) || at(Tok::Star) ? ";" : "");
        return;
    }
    if (quiet() || constructor) return;
    if (!member.decorators.empty() && decorator_form_ == DecoratorForm::Standard)
        member.base = member_base(cls, member, text(member.name));
    if (member.kind == MemberKind::Accessor)
        lower_accessor(lowering(), cls, member, accessor_kw, accessor_end);
    // Only members the lowering reads are kept: decorated ones, fields, accessors and computed
    // keys, since decorator evaluation may be placed in a computed key.
    if (!member.decorators.empty() || !member.params_decorators.empty() ||
        member.kind == MemberKind::Field || member.kind == MemberKind::Accessor ||
        member.name_kind == NameKind::Computed)
        cls.members.push_back(std::move(member));
}

// `@(expr)` takes any expression. Otherwise an identifier is followed by any run of `.name`, call
// arguments and type arguments. The returned span starts after the `@`.
Decorator Parser::decorator() {
    nest();
    const std::uint32_t at_sign = t().start;
    next(); // @
    const std::uint32_t start = t().start;
    if (at(Tok::LParen)) {
        next();
        FlagScope flag(no_in_, false);
        expression();
        expect(Tok::RParen, "')'");
        return {at_sign, {start, prev_end_}};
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
            // When "<" does not parse as type arguments, the decorator ends before it.
            if (!try_type_arguments()) break;
        } else {
            break;
        }
    }
    return {at_sign, {start, prev_end_}};
}

} // namespace tsstrip::detail
