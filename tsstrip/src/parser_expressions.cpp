/*
 * Parses TypeScript expressions by recursive descent and strips their type syntax as it goes,
 * blanking, overlaying or inserting text over source ranges instead of building a tree. Control
 * runs down the precedence chain expression, assignment, conditional, binary, unary, lhs, then
 * primary or new_expression with call_tail. Each level returns an Expr holding the start offset
 * and two flags: whether it is a bare identifier, and whether it is an anonymous function, class
 * or arrow. The shared no_in_ flag is cleared through FlagScope inside brackets, parentheses,
 * templates and literals, so `in` is an operator there again. Ambiguous spots use scanner
 * save/restore lookahead, attempt and Checkpoint to try a reading and rewind it, and every arrow
 * opens a function scope that arrow_body closes.
 */
#include "parser_helpers.hpp"

namespace tsstrip::detail {

// Expressions.

Parser::Expr Parser::expression() {
    // A comma sequence keeps the first operand's start but clears both flags, so `a, b` is neither
    // a bare name nor anonymous even when `a` is.
    Expr e = assignment();
    while (at(Tok::Comma)) {
        next();
        assignment();
        e.identifier = false;
        e.anonymous = false;
    }
    return e;
}

bool Parser::can_start_expression() const {
    // Reserved words that can only begin statements or clauses answer false. Other identifiers,
    // including `this`, `typeof` and contextual words, answer true. `<` counts because of type
    // assertions and generic arrows, `@` because of decorated class expressions, and `/` or `/=`
    // because of regex literals.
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
    nest();
    // `yield` takes an operand only on the same line. `yield*` always takes one, while a `<` after
    // a bare `yield` does not start one.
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
    // A lone identifier followed by `=>` on the same line becomes the arrow's parameter. Its
    // recorded use is withdrawn, and it is bound as a local of the new function scope. For `x =>
    // x`, text(left.start, prev_end_) is exactly `x`.
    if (left.identifier && at(Tok::Arrow) && !t().newline_before) { // x => ...
        unuse(left.start);
        open_scope(ScopeKind::Function);
        bind_local(text(left.start, prev_end_));
        arrow_body();
        return {left.start, false, true};
    }
    // Rescanning lets a lone `>` join the characters after it, so operators such as `>>=` or `>=`
    // are seen before the assignment check.
    if (at(Tok::Greater)) s_.rescan_greater();
    if (is_assignment_operator(t().kind)) {
        // Recursion makes assignment right-associative: `a = b = c` parses `b = c` as the right
        // operand.
        next();
        assignment();
        return {left.start, false};
    }
    return left;
}

Parser::Expr Parser::conditional() {
    Expr e = binary(Precedence::None);
    if (at(Tok::Question)) {
        next();
        {
            // Only the middle branch allows `in` again. The branch after `:` inherits the caller's
            // no_in_.
            FlagScope flag(no_in_, false);
            assignment();
        }
        expect(Tok::Colon, "':'");
        assignment();
        e.identifier = false;
        e.anonymous = false;
    }
    return e;
}

Precedence Parser::binary_precedence() const {
    // Non-identifier tokens map through the shared table, while escaped keywords are never
    // operators. `in` is refused while no_in_ is set. `as` and `satisfies` count only on the same
    // line as the preceding token.
    if (t().kind != Tok::Identifier) return detail::binary_precedence(t().kind);
    if (t().escaped) return Precedence::None;
    switch (t().kw) {
    case Kw::Instanceof:
        return Precedence::Relational;
    case Kw::In:
        return no_in_ ? Precedence::None : Precedence::Relational;
    case Kw::As:
    case Kw::Satisfies:
        return t().newline_before ? Precedence::None : Precedence::Relational;
    default:
        return Precedence::None;
    }
}

Parser::Expr Parser::binary(Precedence min_precedence) {
    // Precedence climbing: the loop runs while the operator binds tighter than min_precedence.
    // Each right operand is parsed with the floor right_operand_floor gives for that operator, so
    // tighter operators are pulled into it.
    Expr left = unary();
    for (;;) {
        if (at(Tok::Greater)) s_.rescan_greater();
        const Precedence prec = binary_precedence();
        if (prec <= min_precedence) break;
        left.identifier = false;
        left.anonymous = false;
        // The whole `as T` or `satisfies T` span, including `as const`, is overlaid. The loop then
        // continues with the same left operand, so `x as T + 1` still parses the `+`.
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
            // For `x as T` followed by a line starting with `(y)`, the span becomes `;` rather
            // than nothing. Without it, the plain JavaScript would read `x(y)` as a call.
            overlay(start, prev_end_, hazard ? ";" : "");
            continue;
        }
        next();
        binary(right_operand_floor(prec));
    }
    return left;
}

Parser::Expr Parser::unary() {
    // Prefix operators recurse into unary, and `<` goes to type assertion or generic arrow
    // handling. Postfix `++` and `--` are taken only without a line break before them.
    nest();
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
                // `await` followed by a closer, separator, end of input or `=` breaks out of the
                // switch to be parsed as an ordinary name. For example, `await = 1` assigns to it.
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
        e.anonymous = false;
    }
    return e;
}

Parser::Expr Parser::lhs() {
    nest();
    Expr e{t().start, false};
    // `super` and `import` are consumed as a single token, and call_tail then reads `.x`, `[x]` or
    // `(…)` after them.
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
    // Any identifier is accepted after a dot, including reserved words such as `a.class`, as well
    // as `#private` names.
    if (t().kind != Tok::Identifier && t().kind != Tok::PrivateName) fail_expected("Identifier");
    next();
}

// Loops over member access, optional chaining, indexing, calls, tagged templates, non-null `!` and
// type arguments until none follows. Any suffix clears both flags.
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
                // After `?.`, a `<` must open type arguments. On success the loop continues and
                // reads the call.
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
            // A `!` on a new line is left alone, so the next statement can begin with it.
            if (t().newline_before) return e;
            blank(t().start, t().end); // non-null assertion
            next();
            break;
        case Tok::Less:
            // When `<` does not read as type arguments, the chain ends and binary later treats `<`
            // as a comparison.
            if (!try_type_arguments()) return e;
            break;
        default:
            return e;
        }
        e.identifier = false;
        e.anonymous = false;
    }
}

Parser::Expr Parser::new_expression() {
    nest();
    // Reads the callee as a member chain without calls, then one optional argument list that
    // belongs to `new`. For `new a.b(c)()`, `(c)` is consumed here and the second call by lhs's
    // call_tail. Nested `new new X()()` recurses.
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
    // Trailing commas work because RParen is checked again at the loop top. For `f(a,)`, the comma
    // is expected after `a`, then the loop ends. `f()` makes no pass.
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
    nest();
    // A template without substitutions is a single token.
    if (at(Tok::Template)) {
        next();
        return;
    }
    next(); // head
    FlagScope flag(no_in_, false);
    for (;;) {
        expression();
        if (!at(Tok::RBrace)) fail_expected("'}'");
        // The `}` that ends each substitution is rescanned as template text, which yields either
        // another middle part or the tail.
        s_.rescan_template();
        const bool tail = at(Tok::TemplateTail);
        next();
        if (tail) return;
    }
}

Parser::Expr Parser::primary() {
    nest();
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
            case Kw::Function: {
                std::string_view name;
                // A function expression is anonymous exactly when function_rest reports an empty
                // name.
                if (!function_rest(&name)) fail_expected("'{'");
                return {tok.start, false, name.empty()};
            }
            case Kw::Class:
                class_rest(nullptr);
                // A class is anonymous when anonymous_class_kw_ holds this class keyword's offset.
                return {tok.start, false, anonymous_class_kw_ == tok.start};
            case Kw::Async:
                // When no async arrow or async function follows, `async` falls through and is used
                // as a plain identifier, as in `async(x)`.
                if (try_async_arrow()) return {tok.start, false, async_anonymous_};
                break;
            default:
                // Keywords ordered before FirstContextual are reserved and cannot be names.
                // Contextual keywords and Kw::None fall through as identifiers.
                if (tok.kw != Kw::None && tok.kw < Kw::FirstContextual) fail_expected("Expression");
                break;
            }
        }
        // Every bare name read here is recorded as a use. assignment() withdraws it again when the
        // name turns out to be an arrow parameter.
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
        // A `/` or `/=` in operand position starts a regex, so the scanner rereads it as one.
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
        decorators_before_class();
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
        // Holes are consumed here: `[,,a]` takes two commas before `a`. In `[a,,b]`, the first
        // comma is expected after `a`, and the second is taken here as a hole.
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
        // A computed key is a full assignment expression with `in` allowed.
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
    // The parameter scope also covers the body and closes after it. A return type annotation is
    // blanked from its colon through its end.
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
            // `async`, `get` and `set` are modifiers only when a property name follows, or `*`
            // after `async`. A line break after `async` is not allowed. Otherwise they are keys
            // themselves, as in `{get: 1}` or `{async}`.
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
    ArrowGuess result = ArrowGuess::No;
    bool balance = false;
    // First pass: `()` or `(...` means yes. `(x:` and `(x?` followed by `:`, `,`, `=` or `)` also
    // mean yes. `this` passes the keyword check, for `(this: T) =>`.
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
            // `(x,`, `(x=`, `(x)`, `([` and `({` need the whole group skipped to see what follows.
            balance = true;
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    s_.restore(state);
    if (balance) {
        // A look ahead only, which always goes back.
        attempt([&] {
            if (skip_balanced(false)) {
                if (at(Tok::Arrow) && !t().newline_before)
                    result = ArrowGuess::Yes;
                else if (at(Tok::Colon))
                    result = ArrowGuess::Maybe;
            }
            return false;
        });
    }
    return result;
}

Parser::Expr Parser::paren_or_arrow() {
    const std::uint32_t start = t().start;
    const ArrowGuess guess = guess_arrow();
    bool arrow = guess == ArrowGuess::Yes;
    if (arrow)
        arrow_signature();
    else if (guess == ArrowGuess::Maybe)
        arrow = attempt([&] { arrow_signature(); });
    if (arrow) {
        arrow_body();
        return {start, false, true};
    }
    next();
    FlagScope flag(no_in_, false);
    // A parenthesized anonymous expression stays anonymous, so `(function () {})` still counts.
    const bool anonymous = expression().anonymous; // names reach through parentheses
    expect(Tok::RParen, "')'");
    return {start, false, anonymous};
}

// Parameters, return type and "=>" of an arrow function.
// Opens the arrow's scope, which arrow_body() closes.
void Parser::arrow_signature() {
    open_scope(ScopeKind::Function);
    parameters(nullptr);
    // prev_end_ is just past the parameter list's `)`, so this is that paren's offset.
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
    // This check also covers arrows that have no return type.
    if (!at(Tok::Arrow) || t().newline_before) fail_expected("'=>'");
}

void Parser::arrow_body() {
    next(); // =>
    // A block body or a concise expression. The scope it closes was opened by arrow_signature or
    // by the single-parameter paths in assignment and try_async_arrow.
    if (at(Tok::LBrace))
        function_body(nullptr);
    else
        assignment();
    close_scope();
}

// At "<": reads `<T>(params): R =>` up to the "=>", or returns false at once when no parameter
// list follows the type parameters. These are blanked; across a line break,
// `return <\n T>(x) => x` would return nothing: the "(" then moves up to where they started.
bool Parser::generic_arrow_signature() {
    const std::uint32_t lt = t().start;
    // skip_balanced(true) steps over the `<…>` list, which must be followed directly by `(`.
    if (!skip_balanced(true) || !at(Tok::LParen)) return false;
    const std::uint32_t paren = t().start;
    if (has_line_break(lt, paren)) {
        // Across a line break, `<T>` is overlaid with `(` and the original `(` is blanked.
        overlay(lt, prev_end_, "(");
        blank(paren, paren + 1);
    } else {
        blank(lt, prev_end_);
    }
    arrow_signature();
    return true;
}

bool Parser::try_async_arrow() {
    const Token after = peek();
    // `async` followed by a line break never starts an async arrow or function here.
    if (after.newline_before) return false;
    if (after.kind == Tok::Identifier && after.kw == Kw::Function) { // async function expression
        std::string_view name;
        if (!function_rest(&name)) fail_expected("'{'");
        async_anonymous_ = name.empty();
        return true;
    }
    // Any arrow form below is anonymous, and primary reads this flag after a true return.
    async_anonymous_ = true; // any arrow below
    Checkpoint start(*this);
    next();
    // `await` is accepted as the parameter name in `async await => …`.
    if (is_identifier() || (at(Tok::Identifier) && t().kw == Kw::Await)) { // async x => ...
        const std::string_view name = s_.token_text();
        next();
        if (!at(Tok::Arrow) || t().newline_before) return false;
        open_scope(ScopeKind::Function);
        bind_local(name);
    } else if (at(Tok::LParen)) {
        const ArrowGuess guess = guess_arrow();
        if (guess == ArrowGuess::Yes)
            arrow_signature();
        else if (guess == ArrowGuess::No || !attempt([&] { arrow_signature(); }))
            return false;
    } else if (!at(Tok::Less) || !attempt([&] { return generic_arrow_signature(); })) {
        // Every false return comes before commit(), so the Checkpoint rewinds, and `async` is then
        // read as a name, for example the callee in `async(x)`.
        return false;
    }
    start.commit();
    arrow_body();
    return true;
}

Parser::Expr Parser::type_assertion_or_generic_arrow() {
    const std::uint32_t start = t().start;
    // A generic arrow is tried first. Otherwise the `<T>` of a type assertion is removed, and its
    // operand is parsed at unary level.
    if (attempt([&] { return generic_arrow_signature(); })) {
        arrow_body();
        return {start, false, true};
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
    // The inserted `)` closes the `(` overlaid at start, so `return <T>\n x` keeps `x` inside the
    // return.
    if (wrap) insert(prev_end_, ")", start);
    return {start, false};
}

// After `f<T>`: is this a list of type arguments (as TypeScript decides) or a comparison?
bool Parser::can_follow_type_arguments() const {
    // `(` or a template means type arguments, while `<`, `>`, `+` or `-` means a comparison. A
    // line break or a following binary operator also means type arguments. Otherwise, `a < b > c`
    // is a comparison because `c` can start an expression.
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
    if (binary_precedence() != Precedence::None && !at(Tok::Less)) return true;
    return !can_start_expression();
}

bool Parser::try_type_arguments() {
    const std::uint32_t start = t().start;
    Checkpoint before(*this);
    // The trial reads types separated by commas and succeeds only when it stops at `>`. For `f<T,
    // U>`, it skips `T`, eats the comma, skips `U`, then sees `>`.
    const bool closed = attempt([&] {
        next();
        for (;;) {
            if (!can_start_type()) return false;
            skip_type();
            if (eat(Tok::Comma)) continue;
            return at(Tok::Greater);
        }
    });
    if (!closed) return false;
    // A ">" joined to the next character (">>", ">=") closes no type arguments.
    s_.rescan_greater();
    if (!at(Tok::Greater)) return false;
    next();
    // The Checkpoint commits, and the `<…>` is blanked, only after every test passes. A false
    // return rewinds to the `<` for binary to read as a comparison.
    if (!can_follow_type_arguments()) return false;
    before.commit();
    blank(start, prev_end_);
    return true;
}

} // namespace tsstrip::detail
