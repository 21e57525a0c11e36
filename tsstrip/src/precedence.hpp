// How tightly each binary operator binds, weakest first. The parser and the enum constant folder
// both read operator chains with it, so the two can never group `a | b << c` differently.
#pragma once

#include "scanner.hpp"

#include <cstdint>

namespace tsstrip::detail {

enum class Precedence : std::uint8_t {
    None, // not a binary operator
    Coalesce,
    LogicalOr,
    LogicalAnd,
    BitwiseOr,
    BitwiseXor,
    BitwiseAnd,
    Equality,
    Relational, // also `in`, `instanceof`, `as` and `satisfies`, which the scanner sees as names
    Shift,
    Additive,
    Multiplicative,
    Exponent, // the one right-associative level
};

constexpr Precedence binary_precedence(Tok k) {
    switch (k) {
    case Tok::QuestionQuestion:
        return Precedence::Coalesce;
    case Tok::BarBar:
        return Precedence::LogicalOr;
    case Tok::AmpAmp:
        return Precedence::LogicalAnd;
    case Tok::Bar:
        return Precedence::BitwiseOr;
    case Tok::Caret:
        return Precedence::BitwiseXor;
    case Tok::Amp:
        return Precedence::BitwiseAnd;
    case Tok::EqEq:
    case Tok::NotEq:
    case Tok::EqEqEq:
    case Tok::NotEqEq:
        return Precedence::Equality;
    case Tok::Less:
    case Tok::Greater:
    case Tok::LessEq:
    case Tok::GreaterEq:
        return Precedence::Relational;
    case Tok::Shl:
    case Tok::Shr:
    case Tok::UShr:
        return Precedence::Shift;
    case Tok::Plus:
    case Tok::Minus:
        return Precedence::Additive;
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent:
        return Precedence::Multiplicative;
    case Tok::StarStar:
        return Precedence::Exponent;
    default:
        return Precedence::None;
    }
}

// The right operand of an operator of level `p` takes in the operators that bind tighter than the
// level returned: tighter than `p` itself, except that `**`, being right-associative, takes in
// `**`.
constexpr Precedence right_operand_floor(Precedence p) {
    return p == Precedence::Exponent ? Precedence::Multiplicative : p;
}

} // namespace tsstrip::detail
