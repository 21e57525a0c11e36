/*
 * Folds the initializer of an enum member into a number or a UTF-16 string by JavaScript's rules,
 * and holds the literal and number conversions that folding and output need. evaluate_constant
 * moves the shared Scanner to the expression's start and lets an Evaluator parse it by precedence
 * climbing up to an end offset: unary() reads literals, parentheses, templates and member
 * references, and binary() combines operands through apply(). A reference resolves among the
 * current enum's members or, when qualified by another enum's name, among the enums in KnownEnums.
 * Anything not constant gives nullopt, while passing the StackLimit throws a fatal ParseError that
 * propagates. The scanner is left wherever evaluation stopped.
 */
#include "constants.hpp"

#include "precedence.hpp"
#include "scanner.hpp"
#include "stack_limit.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tsstrip::detail {
namespace {

// Value 0 to 15 of a hex digit in either case, or -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Below 0x10000 one unit, else a surrogate pair. Example: 0x1F600 - 0x10000 = 0xF600, giving
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void append_code_point(std::u16string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// Decodes the body of a string or template literal (without its delimiters).
std::u16string decode_literal_body(std::string_view body) {
    std::u16string out;
    // A UTF-8 sequence never yields more UTF-16 units than it has bytes.
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c != '\\') {
            std::uint32_t len;
            const std::uint32_t cp = decode_utf8(body.data() + i, len);
            // A raw CR or CR LF becomes one LF in the cooked value.
            if (c == '\r') { // template literals normalise line breaks
                out += u'\n';
                i += (i + 1 < body.size() && body[i + 1] == '\n') ? 2 : 1;
                continue;
            }
            append_code_point(out, cp);
            i += len;
            continue;
        }
        // A backslash at the very end ends decoding with nothing appended.
        ++i;
        if (i >= body.size()) break;
        const char e = body[i++];
        switch (e) {
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'v':
            out += u'\v';
            break;
        case '0':
            // i steps back onto the 0 and up to three octal digits are read, so "\012" gives 10,
            // while "\08" gives 0 and leaves the 8 as a plain character.
            if (i < body.size() && body[i] >= '0' && body[i] <= '9') {
                // legacy octal escape
                std::uint32_t v = 0;
                --i;
                for (int k = 0; k < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++k)
                    v = v * 8 + static_cast<std::uint32_t>(body[i++] - '0');
                out += static_cast<char16_t>(v);
            } else {
                out += u'\0';
            }
            break;
        case 'x': {
            std::uint32_t v = 0;
            // At most two hex digits; reading stops early at a non-hex character.
            for (int k = 0; k < 2 && i < body.size() && hex_digit(body[i]) >= 0; ++k)
                v = v * 16 + static_cast<std::uint32_t>(hex_digit(body[i++]));
            out += static_cast<char16_t>(v);
            break;
        }
        case 'u': {
            std::uint32_t v = 0;
            // The braced form reads up to '}' and skips it, allowing code points above 0xFFFF; the
            // plain form takes four characters as one unit.
            if (i < body.size() && body[i] == '{') {
                ++i;
                while (i < body.size() && body[i] != '}')
                    v = v * 16 + static_cast<std::uint32_t>(hex_digit(body[i++]));
                ++i;
                append_code_point(out, v);
            } else {
                for (int k = 0; k < 4 && i < body.size(); ++k)
                    v = v * 16 + static_cast<std::uint32_t>(hex_digit(body[i++]));
                out += static_cast<char16_t>(v);
            }
            break;
        }
        // An escaped LF, CR or CR LF is a line continuation and adds nothing.
        case '\r':
            if (i < body.size() && body[i] == '\n') ++i;
            break;
        case '\n':
            break;
        default: {
            // Any other escaped character stands for itself, starting at i - 1; an escaped U+2028
            // or U+2029 takes bytes i - 1 to i + 1 and is skipped as a continuation.
            if (i + 1 < body.size() && is_unicode_line_break(body.data() + i - 1)) {
                i += 2; // line continuation with U+2028 or U+2029
                break;
            }
            std::uint32_t len;
            append_code_point(out, decode_utf8(body.data() + i - 1, len));
            // Its first byte was already consumed by i++.
            i += len - 1;
        }
        }
    }
    return out;
}

// ToInt32: non-finite gives 0; otherwise truncate, reduce into [0, 2^32) and reinterpret. Example:
// -1.5 truncates to -1, becomes 4294967295 and reads back as -1.
std::int32_t to_int32(double v) {
    if (!std::isfinite(v)) return 0;
    double t = std::trunc(v);
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}
// The same 32 bits read as unsigned: -1 gives 4294967295.
std::uint32_t to_uint32(double v) {
    return static_cast<std::uint32_t>(to_int32(v));
}

// Widens each byte to one unit, so it fits only ASCII text such as number_to_js output.
std::u16string to_u16_ascii(const std::string& s) {
    return {s.begin(), s.end()};
}

// Parses one expression from the shared scanner, stopping before end_, and folds it; each step
// returns nullopt once something is not constant.
class Evaluator {
public:
    Evaluator(Scanner& s, std::uint32_t end, std::string_view enum_name, const EnumMembers& members,
              const KnownEnums& others, const StackLimit& stack)
        : s_(s), end_(end), enum_name_(enum_name), members_(members), others_(others),
          stack_(stack) {}

    // The first next() loads the token at the reset position; tokens left before end_ make the
    // result nullopt.
    std::optional<ConstantValue> run() {
        s_.next();
        auto v = binary(Precedence::None);
        if (!v || (s_.tok().start < end_ && s_.tok().kind != Tok::Eof)) return std::nullopt;
        return v;
    }

private:
    // A token starting at or after end_ belongs to what follows the expression.
    bool in_range() const { return s_.tok().kind != Tok::Eof && s_.tok().start < end_; }

    void nest() const {
        // Fatal, so evaluate_constant rethrows it instead of treating deep nesting as merely not
        // constant.
        if (stack_.reached()) throw ParseError{s_.tok().start, "Nesting too deep", true};
    }

    // Takes operators binding tighter than min, parsing each right operand with the floor from
    // right_operand_floor. Example: in "1 + 2 * 3", 2 * 3 is folded inside the right operand of +,
    // giving 7.
    std::optional<ConstantValue> binary(Precedence min) {
        nest();
        auto left = unary();
        while (left && in_range()) {
            // A '>' is rescanned before its precedence is read, since the operator it begins may
            // be longer.
            if (s_.tok().kind == Tok::Greater) s_.rescan_greater();
            const Tok op = s_.tok().kind;
            const Precedence prec = binary_precedence(op);
            if (prec <= min) break;
            s_.next();
            // An operator that cannot be folded (a comparison, `&&`) fails in apply().
            auto right = binary(right_operand_floor(prec));
            if (!right) return std::nullopt;
            left = apply(op, *left, *right);
        }
        return left;
    }

    static std::optional<ConstantValue> apply(Tok op, const ConstantValue& a,
                                              const ConstantValue& b) {
        ConstantValue r;
        // A string on either side concatenates, a number written as JavaScript would: 1 + "a"
        // gives "1a". Every other operator fails on a string.
        if (op == Tok::Plus && (a.is_string || b.is_string)) {
            r.is_string = true;
            r.string = (a.is_string ? a.string : to_u16_ascii(number_to_js(a.number))) +
                       (b.is_string ? b.string : to_u16_ascii(number_to_js(b.number)));
            return r;
        }
        if (a.is_string || b.is_string) return std::nullopt;
        const double x = a.number, y = b.number;
        switch (op) {
        case Tok::Plus:
            r.number = x + y;
            break;
        case Tok::Minus:
            r.number = x - y;
            break;
        case Tok::Star:
            r.number = x * y;
            break;
        case Tok::Slash:
            r.number = x / y;
            break;
        case Tok::Percent:
            // fmod keeps the dividend's sign, as % does: -5 % 3 gives -2.
            r.number = std::fmod(x, y);
            break;
        case Tok::StarStar:
            r.number = std::pow(x, y);
            break;
        // Bitwise operators work on ToInt32 values and shifts use only the count's low five bits,
        // so 1 << 33 gives 2.
        case Tok::Bar:
            r.number = to_int32(x) | to_int32(y);
            break;
        case Tok::Caret:
            r.number = to_int32(x) ^ to_int32(y);
            break;
        case Tok::Amp:
            r.number = to_int32(x) & to_int32(y);
            break;
        case Tok::Shl:
            // Shifted as unsigned, then read as signed: 1 << 31 gives -2147483648.
            r.number = static_cast<std::int32_t>(to_uint32(x) << (to_uint32(y) & 31));
            break;
        case Tok::Shr:
            r.number = to_int32(x) >> (to_uint32(y) & 31);
            break;
        case Tok::UShr:
            // -1 >>> 0 gives 4294967295.
            r.number = to_uint32(x) >> (to_uint32(y) & 31);
            break;
        default:
            return std::nullopt;
        }
        return r;
    }

    // Literal text is read from the saved token t because next() has already moved on.
    std::optional<ConstantValue> unary() {
        nest();
        if (!in_range()) return std::nullopt;
        const Token t = s_.tok();
        switch (t.kind) {
        case Tok::Plus:
        case Tok::Minus:
        case Tok::Tilde: {
            s_.next();
            auto v = unary();
            // Prefix +, - and ~ take a number only; a string operand fails.
            if (!v || v->is_string) return std::nullopt;
            if (t.kind == Tok::Minus) v->number = -v->number;
            if (t.kind == Tok::Tilde) v->number = ~to_int32(v->number);
            return v;
        }
        case Tok::LParen: {
            s_.next();
            auto v = binary(Precedence::None);
            // The parenthesised expression must be closed right after it.
            if (!v || s_.tok().kind != Tok::RParen) return std::nullopt;
            s_.next();
            return v;
        }
        case Tok::Number: {
            s_.next();
            ConstantValue v;
            v.number = numeric_literal_value(s_.text(t.start, t.end));
            return v;
        }
        case Tok::String:
        case Tok::Template: {
            s_.next();
            ConstantValue v;
            v.is_string = true;
            v.string = t.kind == Tok::String ? string_literal_value(s_.text(t.start, t.end))
                                             : template_literal_value(s_.text(t.start, t.end));
            return v;
        }
        case Tok::TemplateHead:
            return template_with_substitutions();
        case Tok::Identifier: {
            std::u16string name = to_utf16(s_.text(t.start, t.end));
            s_.next();
            // E.A / E["A"] of this enum or of one declared before; else a bare member.
            const std::string_view qualifier = s_.text(t.start, t.end);
            // A qualifier counts only before '.' or '[' and when it names this enum or one in
            // others_. Example: in E { A = 1, B = E.A << 1 }, E.A finds A in members_ and gives 1.
            const EnumMembers* scope = nullptr;
            if (in_range() && (s_.tok().kind == Tok::Dot || s_.tok().kind == Tok::LBracket)) {
                if (qualifier == enum_name_)
                    scope = &members_;
                else if (const auto it = others_.find(qualifier); it != others_.end())
                    scope = &it->second;
            }
            if (scope) {
                if (s_.tok().kind == Tok::Dot) {
                    s_.next();
                    if (s_.tok().kind != Tok::Identifier) return std::nullopt;
                    name = to_utf16(s_.token_text());
                    s_.next();
                } else if (s_.tok().kind == Tok::LBracket) {
                    s_.next();
                    if (s_.tok().kind != Tok::String) return std::nullopt;
                    name = string_literal_value(s_.token_text());
                    s_.next();
                    if (s_.tok().kind != Tok::RBracket) return std::nullopt;
                    s_.next();
                }
            }
            // Unqualified names are looked up among this enum's members; an unknown name is not
            // constant.
            if (!scope) scope = &members_;
            if (const EnumMember* member = scope->find(name)) return member->value;
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }

    // `a${X}b${Y}c` with constant substitutions is a string.
    std::optional<ConstantValue> template_with_substitutions() {
        ConstantValue v;
        v.is_string = true;
        // The head is "`...${", a middle "}...${" and the tail "}...`".
        auto cooked = [&](std::size_t open, std::size_t close) {
            const std::string_view part = s_.token_text();
            v.string += decode_literal_body(part.substr(open, part.size() - open - close));
        };
        cooked(1, 2);
        for (;;) {
            s_.next();
            auto sub = binary(Precedence::None);
            // Each substitution must be constant and end at '}', from which rescan_template
            // rereads a middle or tail. Example: `a${1+1}b` gives "a", "2", "b".
            if (!sub || s_.tok().kind != Tok::RBrace) return std::nullopt;
            v.string += sub->is_string ? sub->string : to_u16_ascii(number_to_js(sub->number));
            s_.rescan_template();
            if (s_.tok().kind == Tok::TemplateTail) {
                cooked(1, 1);
                s_.next();
                return v;
            }
            cooked(1, 2);
        }
    }

    // Shared with the caller and moved by every read.
    Scanner& s_;
    std::uint32_t end_;
    // Name whose qualified references resolve in members_.
    std::string_view enum_name_;
    const EnumMembers& members_;
    // Enums known by name, for qualified references to other enums.
    const KnownEnums& others_;
    const StackLimit& stack_;
};

} // namespace

// A non-fatal ParseError means not constant and gives nullopt; a fatal one propagates.
std::optional<ConstantValue> evaluate_constant(Scanner& scanner, std::uint32_t start,
                                               std::uint32_t end, std::string_view enum_name,
                                               const EnumMembers& members, const KnownEnums& others,
                                               const StackLimit& stack) {
    scanner.reset(start);
    try {
        return Evaluator(scanner, end, enum_name, members, others, stack).run();
    } catch (const ParseError& e) {
        if (e.fatal) throw;
        return std::nullopt;
    }
}

// Drops '_' and reads 0x/0o/0b digit by digit in double, so "0b1_01" gives 5. A leading 0 with
// only octal digits is legacy octal, "017" giving 15, while "019" or "0.5" fall through to
// from_chars as decimal.
double numeric_literal_value(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != '_') digits += c;
    if (digits.size() > 1 && digits[0] == '0' &&
        std::string_view("xXoObB").find(digits[1]) != std::string_view::npos) {
        const int base = (digits[1] | 0x20) == 'x' ? 16 : (digits[1] | 0x20) == 'o' ? 8 : 2;
        double v = 0;
        for (std::size_t i = 2; i < digits.size(); ++i)
            v = v * base + hex_digit(digits[i]);
        return v;
    }
    bool legacy_octal = digits.size() > 1 && digits[0] == '0' &&
                        digits.find_first_not_of("01234567") == std::string::npos;
    if (legacy_octal) {
        double v = 0;
        for (std::size_t i = 1; i < digits.size(); ++i)
            v = v * 8 + (digits[i] - '0');
        return v;
    }
    double v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

// text includes its quotes, which are cut before decoding.
std::u16string string_literal_value(std::string_view text) {
    return decode_literal_body(text.substr(1, text.size() - 2));
}

std::u16string template_literal_value(std::string_view text) {
    return decode_literal_body(text.substr(1, text.size() - 2));
}

// Zero covers -0 and prints "0"; negatives recurse on the magnitude.
std::string number_to_js(double value) {
    if (std::isnan(value)) return "NaN";
    if (value == 0) return "0";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value < 0) return "-" + number_to_js(-value);
    // Shortest round-trip digits, then ECMAScript's choice between plain and exponent forms.
    char buf[64];
    // Shortest round-trip digits. With k digits and n = exponent + 1: 123.5 is "1.235e+02", k = 4,
    // n = 3, giving "123.5"; 100 gives "100"; 1e-6 has n = -5, giving "0.000001"; 1e-7 and 1e21
    // take exponent form, "1e-7" and "1e+21".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    // The exponent comes signed with leading zeros, as in "e-06"; a '+' is skipped because
    // from_chars rejects it.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(),
                    exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21)
        return digits.substr(0, static_cast<std::size_t>(n)) + "." +
               digits.substr(static_cast<std::size_t>(n));
    if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    std::string out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
    return out;
}

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t len;
        append_code_point(out, decode_utf8(utf8.data() + i, len));
        i += len;
    }
    return out;
}

std::string quote_js(const std::u16string& value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    auto escape_unit = [&](char16_t u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(u >> shift) & 15];
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char16_t u = value[i];
        switch (u) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        case u'\v':
            out += "\\v";
            continue;
        default:
            break;
        }
        std::uint32_t cp = u;
        if (u < 0x20 || u == 0x2028 || u == 0x2029) {
            escape_unit(u);
            continue;
        }
        // A valid surrogate pair is joined into one code point and written as four UTF-8 bytes.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
            value[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((u - 0xD800) << 10) + (value[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            escape_unit(u); // a lone surrogate has no UTF-8 form
            continue;
        }
        // Example: 0xE9 takes the two-byte form, 0xC0 | 3 = 0xC3 then 0x80 | 0x29 = 0xA9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    out += '"';
    return out;
}

} // namespace tsstrip::detail
