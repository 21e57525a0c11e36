/*
 * Consumes TypeScript type syntax and moves the parser past it, so callers can blank the range it
 * covered. skip_type, union_type, intersection_type, type_operator and primary_type descend the
 * type grammar to single types. Anything bracketed is handed to skip_balanced, which tracks
 * nesting with a stack of expected closers. Lookahead helpers save and restore the scanner, or use
 * a Checkpoint, so that ambiguous starts such as `(` or `infer X extends` are decided without
 * consuming tokens. no_conditional_ carries the ban on conditional types down the recursion.
 */
#include "parser_helpers.hpp"

namespace tsstrip::detail {

// Types: consumed, never built. Object types, tuples, parenthesised parts and type argument
// lists are skipped by bracket matching; the grammar is followed only where a type's end must
// be found without a closing bracket.

bool Parser::skip_balanced(bool angles) {
    // Closers expected, innermost last; 0 marks a template literal waiting for its "}".
    std::uint8_t stack[256];
    // The first 256 closers live in the fixed array and deeper ones spill into overflow; top and
    // pop choose the storage by depth. A depth above 100000 throws.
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
    // prev starts as `(`, so a `/` as the first token is read as a regular expression.
    Tok prev = Tok::LParen;
    Kw prev_kw = Kw::None;
    // Runs from the opener at the current token until its matching closer is consumed. At depth 1,
    // an identifier right after a declaration keyword that equals watch_name_ sets watch_found_.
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
        // `<` and `>` count as brackets only when angles is set; `<<` opens two levels at once.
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
            // A `}` closing a template substitution is rescanned as template text. Only a tail
            // pops the marker; a middle part keeps it for the next substitution.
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
            // A closer that matches nothing, e.g. `)` where `]` is expected, ends the skip with
            // false.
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

// Looks ahead from `[` without consuming. For `[Sym.iterator]` or `[key]`, the range of the first
// name is added to uses_ when the dotted name ends at `]`; any other key records nothing. It does
// nothing under quiet().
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

// True for tokens that can begin a type, including `-` (a negative literal) and `|`/`&` (a leading
// union or intersection operator).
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

// Expects the current token to be the `:`; blanks from it through the end of the type.
void Parser::type_annotation() {
    const std::uint32_t start = t().start;
    next(); // :
    skip_type();
    blank(start, prev_end_);
}

void Parser::type_parameters() {
    // A `<<` token is split into two `<` first, so the list's opening `<` is seen.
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
        // `asserts x` needs its name on the same line; otherwise `asserts` is read as a plain
        // type.
        if (at_kw(Kw::Asserts) && n.kind == Tok::Identifier && !n.newline_before) {
            next();
            next();
            if (at_kw(Kw::Is) && !t().newline_before) {
                next();
                skip_type();
            }
            return;
        }
        // Covers `x is T` and `this is T`; `is` must follow the name on the same line.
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
    nest();
    // no_conditional_ is set while reading the type after `extends`, where a nested conditional
    // cannot start; type_operator's `infer` handling reads it.
    FlagScope context(no_conditional_, !allow_conditional);
    if (at(Tok::Shl)) s_.split_shl();
    if (at(Tok::Less)) { // <T>(x: T) => U
        if (!skip_balanced(true)) fail_expected("'>'");
        if (!at(Tok::LParen) || !skip_balanced(true)) fail_expected("'('");
        expect(Tok::Arrow, "'=>'");
        skip_return_type();
        return;
    }
    // Constructor types: `new (...) => R` and `abstract new (...) => R`, with optional type
    // parameters.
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
    // A conditional type needs `extends` on the same line. Its extends type is read with
    // conditionals off, so in `A extends B ? C : D` only B is taken before `?`.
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
    // A leading `|` or `&` is allowed, as in unions written one member per line.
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
    nest();
    if (t().kind == Tok::Identifier && !t().escaped) {
        if (at_kw(Kw::Keyof) || at_kw(Kw::Unique) || at_kw(Kw::Readonly)) {
            const Token n = peek();
            // `keyof`, `unique` and `readonly` act as operators only when the next token does not
            // end a type. Before `,`, `>`, `)` and the like, they are read as type names.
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
                Checkpoint constraint(*this);
                next();
                skip_type(false);
                // Without commit the Checkpoint rewinds. So when conditionals are allowed here and
                // `?` follows, the `extends` is left to the surrounding conditional type.
                if (no_conditional_ || !at(Tok::Question)) constraint.commit();
            }
            return;
        }
    }
    primary_type();
    // Array and indexed access suffixes, `T[]` and `T[K]`, attach only on the same line.
    while (at(Tok::LBracket) && !t().newline_before) {
        if (!skip_balanced(true)) fail_expected("']'");
    }
}

// At "(" in a type: whether a parameter list follows, decided from its start the way TypeScript
// does, so that `(): (() => void) => f` keeps its last arrow for the function it ends.
bool Parser::starts_function_type() {
    const Checkpoint start(*this); // a look ahead only
    next();
    bool result = false;
    // `()` and `(...` are parameter lists outright. So is a name or pattern followed by `:`, `,`,
    // `?` or `=`. `(a)` is one only when `=>` follows, so `(string)` stays a parenthesised type.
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
    return result;
}

void Parser::primary_type() {
    switch (t().kind) {
    case Tok::Identifier: {
        // Escaped keywords are plain names.
        const Kw k = t().escaped ? Kw::None : t().kw;
        if (k == Kw::Typeof) {
            next();
            // Covers type queries such as `typeof import("m").X` and `typeof a.b`, with type
            // arguments accepted only on the same line.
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
        // Non-contextual keywords cannot name a type, except this, void, null, true, false and
        // const.
        if (k != Kw::None && k < Kw::FirstContextual && k != Kw::This && k != Kw::Void &&
            k != Kw::Null && k != Kw::True && k != Kw::False && k != Kw::Const)
            fail_expected("Type");
        next();
        while (at(Tok::Dot)) {
            next();
            name_after_dot();
        }
        // `<<` after a name is split, so `A<<T>() => T>` opens its argument list.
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
    // `-1` and `-1n` are literal types; a `-` before anything else fails.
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

} // namespace tsstrip::detail
