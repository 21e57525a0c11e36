// What the parser's files share besides the class: scoped flags, small token tests and the
// lowering entry points. Private to the parser.
#pragma once

#include "lower/lower.hpp"
#include "parser.hpp"

#include <string>

namespace tsstrip::detail {

// Restores a flag when the scope ends.
struct FlagScope {
    FlagScope(bool& flag, bool value) : ref(flag), saved(flag) { flag = value; }
    ~FlagScope() { ref = saved; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    bool& ref;
    bool saved;
};

inline bool is_assignment_operator(Tok k) {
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

inline bool is_ts_member_modifier(Kw k) {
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

inline bool is_property_name_start(const Token& t) {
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

inline constexpr std::string_view keyword_text(Kw k) {
    switch (k) {
    case Kw::Var:
        return "var";
    default:
        return "let";
    }
}

} // namespace tsstrip::detail
