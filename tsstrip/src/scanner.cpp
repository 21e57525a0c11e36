/*
 * Turns the source bytes into tokens one at a time. next() first calls skip_trivia, which skips
 * whitespace and comments and records whether a line break came before the token. It then picks a
 * punctuator, number, string, template, private-name or identifier scanner from the first byte,
 * and looks up keywords for plain identifiers. The parser calls rescan_regex, rescan_template,
 * rescan_greater and split_shl to reread the current token once its context is known. Every
 * scanner reads bytes past the current one and treats a zero byte at or beyond size_ as the end of
 * input, so the text needs a zero byte after its last byte.
 */
#include "scanner.hpp"

#include "bytes8.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tsstrip::detail {
namespace {

// An inclusive range of code points. in_ranges needs each table sorted by `first`.
struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};
#include "unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], std::uint32_t cp) {
    // upper_bound finds the first range that starts after cp, so only the range before it can hold
    // cp. With {10,20},{30,40} and cp 25, that range is {10,20} and 25 > 20 gives false; cp 15
    // gives true.
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                               [](std::uint32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= (it - 1)->last;
}

// Byte classes of ASCII identifier characters: 1 = may start, 2 = may continue.
constexpr std::array<std::uint8_t, 256> ascii_id = [] {
    // The values are bit sets. Letters, `$` and `_` get 3 (both bits) and digits get only 2. Every
    // other byte stays 0, including the bytes 0x80 and above, which go through the Unicode tables
    // instead.
    std::array<std::uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = 3;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = 3;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = 2;
    t['$'] = 3;
    t['_'] = 3;
    return t;
}();

// Accepts exactly the characters hex_value can convert.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only valid for a character that is_hex accepts; anything else falls through to the last formula.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

struct KeywordEntry {
    std::string_view word;
    Kw kw;
};
// Not sorted. keyword_index groups the entries by length, and each entry is referred to by a
// uint8_t index.
constexpr KeywordEntry keywords[] = {
    {"break", Kw::Break},
    {"case", Kw::Case},
    {"catch", Kw::Catch},
    {"class", Kw::Class},
    {"const", Kw::Const},
    {"continue", Kw::Continue},
    {"debugger", Kw::Debugger},
    {"default", Kw::Default},
    {"delete", Kw::Delete},
    {"do", Kw::Do},
    {"else", Kw::Else},
    {"enum", Kw::Enum},
    {"export", Kw::Export},
    {"extends", Kw::Extends},
    {"false", Kw::False},
    {"finally", Kw::Finally},
    {"for", Kw::For},
    {"function", Kw::Function},
    {"if", Kw::If},
    {"import", Kw::Import},
    {"in", Kw::In},
    {"instanceof", Kw::Instanceof},
    {"new", Kw::New},
    {"null", Kw::Null},
    {"return", Kw::Return},
    {"super", Kw::Super},
    {"switch", Kw::Switch},
    {"this", Kw::This},
    {"throw", Kw::Throw},
    {"true", Kw::True},
    {"try", Kw::Try},
    {"typeof", Kw::Typeof},
    {"var", Kw::Var},
    {"void", Kw::Void},
    {"while", Kw::While},
    {"with", Kw::With},
    {"abstract", Kw::Abstract},
    {"accessor", Kw::Accessor},
    {"as", Kw::As},
    {"asserts", Kw::Asserts},
    {"async", Kw::Async},
    {"await", Kw::Await},
    {"constructor", Kw::Constructor},
    {"declare", Kw::Declare},
    {"from", Kw::From},
    {"get", Kw::Get},
    {"global", Kw::Global},
    {"implements", Kw::Implements},
    {"infer", Kw::Infer},
    {"interface", Kw::Interface},
    {"is", Kw::Is},
    {"keyof", Kw::Keyof},
    {"let", Kw::Let},
    {"module", Kw::Module},
    {"namespace", Kw::Namespace},
    {"of", Kw::Of},
    {"out", Kw::Out},
    {"override", Kw::Override},
    {"package", Kw::Package},
    {"private", Kw::Private},
    {"protected", Kw::Protected},
    {"public", Kw::Public},
    {"readonly", Kw::Readonly},
    {"satisfies", Kw::Satisfies},
    {"set", Kw::Set},
    {"static", Kw::Static},
    {"type", Kw::Type},
    {"unique", Kw::Unique},
    {"using", Kw::Using},
    {"yield", Kw::Yield},
};

// Keywords bucketed by length, so that a lookup compares a handful of words at most.
struct KeywordIndex {
    // Twelve buckets, one for each word length from 0 to 11. Each holds up to 16 indexes into
    // `keywords`, with count[len] telling how many are used.
    std::array<std::array<std::uint8_t, 16>, 12> slots{};
    std::array<std::uint8_t, 12> count{};
};
constexpr KeywordIndex keyword_index = [] {
    KeywordIndex index{};
    for (std::size_t i = 0; i < std::size(keywords); ++i) {
        auto len = keywords[i].word.size();
        // Appends entry i to the bucket for its length while the table is built at compile time.
        index.slots[len][index.count[len]++] = static_cast<std::uint8_t>(i);
    }
    return index;
}();

} // namespace

Kw keyword_of(std::string_view word) {
    // Each keyword is 2 to 11 letters long and starts with a lowercase letter. Any other length,
    // or a first byte below 'a' (digits, capitals, `$`, `_`), is rejected before a bucket is
    // searched.
    if (word.size() < 2 || word.size() > 11 || word[0] < 'a') return Kw::None;
    const auto len = word.size();
    for (std::uint8_t i = 0; i < keyword_index.count[len]; ++i) {
        const auto& entry = keywords[keyword_index.slots[len][i]];
        // The cheap first-letter test runs before the full comparison. For "as", only the length-2
        // bucket is searched.
        if (entry.word[0] == word[0] && entry.word == word) return entry.kw;
    }
    return Kw::None;
}

// The lead byte alone sets `len`, and the continuation bytes are not checked. Example: C3 A9 gives
// ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 192 + 41 = 233, with len 2.
std::uint32_t decode_utf8(const char* p, std::uint32_t& len) {
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    std::uint32_t c = b(0);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if (c < 0xE0) {
        len = 2;
        return ((c & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if (c < 0xF0) {
        len = 3;
        return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    len = 4;
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

bool is_id_start(std::uint32_t cp) {
    // ASCII uses the table bits; every other code point is looked up in the sorted Unicode start
    // table.
    if (cp < 0x80) return ascii_id[cp] & 1;
    return in_ranges(id_start_ranges, cp);
}
bool is_id_continue(std::uint32_t cp) {
    if (cp < 0x80) return ascii_id[cp] & 2;
    // Besides the table, U+200C and U+200D (zero-width non-joiner and joiner) may continue an
    // identifier.
    return cp == 0x200C || cp == 0x200D || in_ranges(id_continue_ranges, cp);
}

Scanner::Scanner(const char* text, std::uint32_t size, std::uint64_t token_budget)
    : src_(text), size_(size), budget_(token_budget) {
    // A hashbang line is a comment that only the first line may hold.
    if (size_ >= 2 && src_[0] == '#' && src_[1] == '!') {
        // Stops before the line break and leaves it in place, so the next skip_trivia sees it and
        // sets newline_before.
        while (pos_ < size_ && src_[pos_] != '\n' && src_[pos_] != '\r')
            ++pos_;
    }
}

void Scanner::fail(std::uint32_t pos, std::string message) const {
    // Every scanning error leaves by throwing, with the position that the message refers to.
    throw ParseError{pos, std::move(message)};
}

namespace {

// Whether one of the 8 bytes at `p` is a line feed, a carriage return or the lead byte of
// U+2028/U+2029; false ones need no look.
bool may_end_line8(const char* p) {
    // A hit may be false, since 0xE2 also leads other characters. The caller then falls back to
    // its byte loop, so a false hit only costs speed.
    const std::uint64_t w = bytes8::load(p);
    return (bytes8::any_equal(w, '\n') | bytes8::any_equal(w, '\r') | bytes8::any_equal(w, 0xE2)) !=
           0;
}

} // namespace

// Loops until it reaches a byte that is not trivia. Any line break it passes, whether bare, in a
// line comment's end or inside a block comment, sets newline_before for the token that follows.
void Scanner::skip_trivia() {
    const char* s = src_;
    for (;;) {
        const unsigned char c = s[pos_];
        switch (c) {
        case ' ':
        case '\t':
        case '\v':
        case '\f':
            ++pos_;
            continue;
        case '\n':
        case '\r':
            tok_.newline_before = true;
            ++pos_;
            continue;
        case '/':
            if (s[pos_ + 1] == '/') {
                // Line comment: the eight-byte loop never loads past size_, so the bytes it leaves
                // are finished one at a time below.
                pos_ += 2;
                // Eight bytes at a time over the comment while none of them can end a line.
                while (pos_ + 8 <= size_ && !may_end_line8(s + pos_))
                    pos_ += 8;
                for (;;) {
                    const unsigned char d = s[pos_];
                    // A zero byte before size_ belongs to the comment; only the zero at the end
                    // stops it.
                    if (d == '\n' || d == '\r' || (d == 0 && pos_ >= size_)) break;
                    if (is_unicode_line_break(s + pos_)) break;
                    ++pos_;
                }
                continue;
            }
            if (s[pos_ + 1] == '*') {
                const std::uint32_t open = pos_;
                pos_ += 2;
                for (;;) {
                    const void* star = std::memchr(s + pos_, '*', size_ - pos_);
                    const std::uint32_t stop =
                        star ? static_cast<std::uint32_t>(static_cast<const char*>(star) - s)
                             : size_;
                    // The search for a line break stops after the first one is found, since one is
                    // enough.
                    if (!tok_.newline_before) {
                        for (std::uint32_t i = pos_; i < stop; ++i) {
                            const unsigned char d = s[i];
                            if (d == '\n' || d == '\r' || is_unicode_line_break(s + i)) {
                                tok_.newline_before = true;
                                break;
                            }
                        }
                    }
                    if (!star) fail(open, "Unterminated comment");
                    pos_ = stop + 1;
                    if (s[pos_] == '/') {
                        ++pos_;
                        break;
                    }
                }
                continue;
            }
            // A lone `/` is not trivia; next() turns it into a Slash token.
            return;
        // The two-byte sequence C2 A0 counts as trivia and is skipped whole.
        case 0xC2:
            if (static_cast<unsigned char>(s[pos_ + 1]) == 0xA0) {
                pos_ += 2;
                continue;
            }
            return;
        case 0xE1:
        case 0xE2:
        case 0xE3:
        // These lead bytes cover the three-byte line breaks and the spaces listed below. Any other
        // character that starts with them ends the trivia and is left for next() to read as a
        // possible identifier.
        case 0xEF: {
            if (is_unicode_line_break(s + pos_)) {
                tok_.newline_before = true;
                pos_ += 3;
                continue;
            }
            std::uint32_t len;
            const std::uint32_t cp = decode_utf8(s + pos_, len);
            if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
                cp == 0x3000 || cp == 0xFEFF) {
                pos_ += len;
                continue;
            }
            return;
        }
        default:
            return;
        }
    }
}

std::uint32_t Scanner::escape_length(std::uint32_t p) const {
    // p is at a backslash; returns the length of a valid \uXXXX or \u{X...} escape, or 0.
    if (src_[p + 1] != 'u') return 0;
    if (src_[p + 2] == '{') {
        std::uint32_t q = p + 3;
        std::uint32_t value = 0;
        while (is_hex(src_[q])) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(src_[q]));
            // The braced value is checked after each digit, so it can never overflow and stays at
            // or below 0x10FFFF.
            if (value > 0x10FFFF) return 0;
            ++q;
        }
        if (q == p + 3 || src_[q] != '}') return 0;
        return q + 1 - p;
    }
    for (int i = 2; i < 6; ++i)
        if (!is_hex(src_[p + i])) return 0;
    return 6;
}

// Returns the byte length of the identifier character at p, or 0 when there is none. An escape
// that is malformed, or that names a character not allowed here, throws instead of returning 0.
std::uint32_t Scanner::identifier_part_length(std::uint32_t p, bool start) const {
    const unsigned char c = src_[p];
    if (c < 0x80) {
        if (ascii_id[c] & (start ? 1 : 2)) return 1;
        if (c == '\\') {
            std::uint32_t len = escape_length(p);
            if (len == 0) fail(p, "Invalid Unicode escape sequence");
            std::uint32_t value = 0;
            // Rebuilds the escaped value from the hex digits alone. `u` sits at p+1 and the loop
            // starts at p+2, while the test skips `{` and `}`, so one loop serves both escape
            // forms.
            for (std::uint32_t i = p + 2; i < p + len; ++i)
                if (is_hex(src_[i]))
                    value = value * 16 + static_cast<std::uint32_t>(hex_value(src_[i]));
            if (!(start ? is_id_start(value) : is_id_continue(value)))
                fail(p, "Invalid character in identifier");
            return len;
        }
        return 0;
    }
    std::uint32_t len;
    const std::uint32_t cp = decode_utf8(src_ + p, len);
    return (start ? is_id_start(cp) : is_id_continue(cp)) ? len : 0;
}

// Consumes identifier-continue characters from p, with a fast path for ASCII. It sets pos_ and
// tok_.end, and the caller sets tok_.kind.
void Scanner::scan_identifier_rest(std::uint32_t p) {
    for (;;) {
        const unsigned char c = src_[p];
        if (ascii_id[c] & 2) {
            ++p;
            continue;
        }
        if (c < 0x80 && c != '\\') break;
        const std::uint32_t len = identifier_part_length(p, false);
        if (len == 0) break;
        // An escaped identifier is marked so that next() never turns it into a keyword.
        if (c == '\\') tok_.escaped = true;
        p += len;
    }
    pos_ = p;
    tok_.end = p;
}

void Scanner::scan_number() {
    const char* s = src_;
    std::uint32_t p = pos_;
    bool integer = true;
    // `| 0x20` lowercases an ASCII letter, so `0x` and `0X` both match. The same holds for `o`,
    // `b` and `e` below.
    if (s[p] == '0' && (s[p + 1] | 0x20) == 'x') {
        p += 2;
        while (is_hex(s[p]) || s[p] == '_')
            ++p;
    } else if (s[p] == '0' && ((s[p + 1] | 0x20) == 'o' || (s[p + 1] | 0x20) == 'b')) {
        p += 2;
        while ((s[p] >= '0' && s[p] <= '9') || s[p] == '_')
            ++p;
    } else {
        while ((s[p] >= '0' && s[p] <= '9') || s[p] == '_')
            ++p;
        if (s[p] == '.') {
            integer = false;
            ++p;
            while ((s[p] >= '0' && s[p] <= '9') || s[p] == '_')
                ++p;
        }
        // The exponent counts only when a digit follows `e` and its optional sign. In `1e` the `e`
        // is left in place and the check below rejects it.
        if ((s[p] | 0x20) == 'e') {
            std::uint32_t q = p + 1;
            if (s[q] == '+' || s[q] == '-') ++q;
            if (s[q] >= '0' && s[q] <= '9') {
                integer = false;
                p = q;
                while ((s[p] >= '0' && s[p] <= '9') || s[p] == '_')
                    ++p;
            }
        }
    }
    tok_.kind = Tok::Number;
    // Only a literal with no fraction or exponent may take `n`. `0xFFn` and `1n` become BigInt,
    // while in `1.5n` the `n` is left over and is rejected.
    if (s[p] == 'n' && integer) {
        ++p;
        tok_.kind = Tok::BigInt;
    }
    // Digits are tested separately because a digit can still follow a BigInt `n`, as in `1n2`.
    if (identifier_part_length(p, true) != 0 || (s[p] >= '0' && s[p] <= '9'))
        fail(p, "An identifier or keyword cannot immediately follow a numeric literal");
    pos_ = p;
    tok_.end = p;
}

void Scanner::scan_string(char quote) {
    const char* s = src_;
    std::uint32_t p = pos_ + 1;
    for (;;) {
        const char c = s[p];
        if (c == quote) {
            ++p;
            break;
        }
        if (c == '\\') {
            if (p + 1 >= size_) fail(tok_.start, "Unterminated string literal");
            // A backslash skips the next byte, or the next two when they are CR LF, so that pair
            // counts as one line continuation and the LF is never seen as a raw break.
            p += (s[p + 1] == '\r' && s[p + 2] == '\n') ? 3 : 2;
            continue;
        }
        // A raw CR or LF, or the end of input, inside the quotes is an error, reported at the
        // token's start.
        if (c == '\n' || c == '\r' || (c == 0 && p >= size_))
            fail(tok_.start, "Unterminated string literal");
        ++p;
    }
    tok_.kind = Tok::String;
    pos_ = p;
    tok_.end = p;
}

// Returns the position just after the closing backtick, or just after `${`. A backslash skips one
// byte, so an escaped backtick or `$` does not end the part. Line breaks are allowed.
std::uint32_t Scanner::scan_template_part(std::uint32_t p, bool& ends_with_substitution) {
    const char* s = src_;
    for (;;) {
        if (p >= size_) fail(tok_.start, "Unterminated template literal");
        const char c = s[p];
        if (c == '`') {
            ends_with_substitution = false;
            return p + 1;
        }
        if (c == '$' && s[p + 1] == '{') {
            ends_with_substitution = true;
            return p + 2;
        }
        p += (c == '\\' && p + 1 < size_) ? 2 : 1;
    }
}

void Scanner::next() {
    // Cleared before skip_trivia so that only trivia after the previous token can set
    // newline_before.
    tok_.newline_before = false;
    tok_.escaped = false;
    tok_.kw = Kw::None;
    skip_trivia();
    // Each call costs one unit of the budget, including the call that returns Eof.
    if (budget_ == 0) throw ParseError{pos_, "Input too complex to transpile", true};
    --budget_;
    const char* s = src_;
    const std::uint32_t p = pos_;
    tok_.start = p;
    if (recording_) starts_.push_back(p);
    const unsigned char c = s[p];
    auto punct = [&](Tok kind, std::uint32_t len) {
        tok_.kind = kind;
        pos_ = p + len;
        tok_.end = pos_;
    };
    switch (c) {
    case 0:
        if (p >= size_) {
            // Only real tokens stay in starts_; the Eof position is taken back out.
            if (recording_) starts_.pop_back();
            tok_.kind = Tok::Eof;
            tok_.end = p;
            return;
        }
        // A zero byte inside the text is rejected.
        fail(p, "Invalid character");
    case '{':
        return punct(Tok::LBrace, 1);
    case '}':
        return punct(Tok::RBrace, 1);
    case '(':
        return punct(Tok::LParen, 1);
    case ')':
        return punct(Tok::RParen, 1);
    case '[':
        return punct(Tok::LBracket, 1);
    case ']':
        return punct(Tok::RBracket, 1);
    case ';':
        return punct(Tok::Semicolon, 1);
    case ',':
        return punct(Tok::Comma, 1);
    case ':':
        return punct(Tok::Colon, 1);
    case '~':
        return punct(Tok::Tilde, 1);
    case '@':
        return punct(Tok::At, 1);
    case '>':
        // `>` is always a single token here; rescan_greater joins it with the bytes after it when
        // the parser asks for an operator.
        return punct(Tok::Greater, 1);
    case '.':
        // `.5` is a number, while `...` and `.` are punctuators.
        if (s[p + 1] >= '0' && s[p + 1] <= '9') return scan_number();
        if (s[p + 1] == '.' && s[p + 2] == '.') return punct(Tok::Ellipsis, 3);
        return punct(Tok::Dot, 1);
    case '<':
        if (s[p + 1] == '<') return s[p + 2] == '=' ? punct(Tok::ShlAssign, 3) : punct(Tok::Shl, 2);
        return s[p + 1] == '=' ? punct(Tok::LessEq, 2) : punct(Tok::Less, 1);
    case '=':
        if (s[p + 1] == '=') return s[p + 2] == '=' ? punct(Tok::EqEqEq, 3) : punct(Tok::EqEq, 2);
        return s[p + 1] == '>' ? punct(Tok::Arrow, 2) : punct(Tok::Assign, 1);
    case '!':
        if (s[p + 1] == '=') return s[p + 2] == '=' ? punct(Tok::NotEqEq, 3) : punct(Tok::NotEq, 2);
        return punct(Tok::Bang, 1);
    case '+':
        if (s[p + 1] == '+') return punct(Tok::PlusPlus, 2);
        return s[p + 1] == '=' ? punct(Tok::PlusAssign, 2) : punct(Tok::Plus, 1);
    case '-':
        if (s[p + 1] == '-') return punct(Tok::MinusMinus, 2);
        return s[p + 1] == '=' ? punct(Tok::MinusAssign, 2) : punct(Tok::Minus, 1);
    case '*':
        if (s[p + 1] == '*')
            return s[p + 2] == '=' ? punct(Tok::StarStarAssign, 3) : punct(Tok::StarStar, 2);
        return s[p + 1] == '=' ? punct(Tok::StarAssign, 2) : punct(Tok::Star, 1);
    case '/':
        // `/` is never read as a regular expression here; the parser calls rescan_regex when one
        // is allowed.
        return s[p + 1] == '=' ? punct(Tok::SlashAssign, 2) : punct(Tok::Slash, 1);
    case '%':
        return s[p + 1] == '=' ? punct(Tok::PercentAssign, 2) : punct(Tok::Percent, 1);
    case '&':
        if (s[p + 1] == '&')
            return s[p + 2] == '=' ? punct(Tok::AmpAmpAssign, 3) : punct(Tok::AmpAmp, 2);
        return s[p + 1] == '=' ? punct(Tok::AmpAssign, 2) : punct(Tok::Amp, 1);
    case '|':
        if (s[p + 1] == '|')
            return s[p + 2] == '=' ? punct(Tok::BarBarAssign, 3) : punct(Tok::BarBar, 2);
        return s[p + 1] == '=' ? punct(Tok::BarAssign, 2) : punct(Tok::Bar, 1);
    case '^':
        return s[p + 1] == '=' ? punct(Tok::CaretAssign, 2) : punct(Tok::Caret, 1);
    case '?':
        if (s[p + 1] == '?')
            return s[p + 2] == '=' ? punct(Tok::QuestionQuestionAssign, 3)
                                   : punct(Tok::QuestionQuestion, 2);
        // In `a?.5:b`, the `?` is a conditional operator followed by the number `.5`, not optional
        // chaining.
        if (s[p + 1] == '.' && !(s[p + 2] >= '0' && s[p + 2] <= '9'))
            return punct(Tok::QuestionDot, 2);
        return punct(Tok::Question, 1);
    case '\'':
    case '"':
        return scan_string(static_cast<char>(c));
    case '`': {
        bool head;
        pos_ = scan_template_part(p + 1, head);
        // A template that ends in `${` is a head. After the substitution's `}`, the parser calls
        // rescan_template.
        tok_.kind = head ? Tok::TemplateHead : Tok::Template;
        tok_.end = pos_;
        return;
    }
    case '#': {
        // `#` must be followed by an identifier start. The keyword field stays None for a private
        // name.
        const std::uint32_t len = identifier_part_length(p + 1, true);
        if (len == 0) fail(p, "Invalid character");
        tok_.kind = Tok::PrivateName;
        return scan_identifier_rest(p + 1 + len);
    }
    default:
        break;
    }
    if (c >= '0' && c <= '9') return scan_number();
    // Fast path for an ASCII start. Only identifiers without escapes that start with a lowercase
    // letter are looked up as keywords.
    if (ascii_id[c] & 1) {
        std::uint32_t q = p + 1;
        while (ascii_id[static_cast<unsigned char>(s[q])] & 2)
            ++q;
        tok_.kind = Tok::Identifier;
        const unsigned char d = s[q];
        if (d >= 0x80 || d == '\\') {
            scan_identifier_rest(q);
        } else {
            pos_ = q;
            tok_.end = q;
        }
        if (!tok_.escaped && c >= 'a') tok_.kw = keyword_of(text(p, tok_.end));
        return;
    }
    // The first character is non-ASCII or an escape. identifier_part_length throws for a bad
    // escape, and a length of 0 means no identifier can start here.
    const std::uint32_t len = identifier_part_length(p, true);
    if (len == 0) fail(p, "Invalid character");
    if (c == '\\') tok_.escaped = true;
    tok_.kind = Tok::Identifier;
    scan_identifier_rest(p + len);
}

// Called with the current token starting at `/`; it scans again from the byte after it. A `/`
// inside `[...]` does not end the body, so `/[/]/g` is one token, and the flags are the identifier
// characters that follow.
void Scanner::rescan_regex() {
    const char* s = src_;
    std::uint32_t p = tok_.start + 1;
    bool in_class = false;
    for (;;) {
        const char c = s[p];
        if ((c == 0 && p >= size_) || c == '\n' || c == '\r')
            fail(tok_.start, "Unterminated regular expression literal");
        if (is_unicode_line_break(s + p))
            fail(tok_.start, "Unterminated regular expression literal");
        if (c == '\\') {
            const char d = s[p + 1];
            // A backslash before a line break or the end of input cannot escape it.
            if (d == '\n' || d == '\r' || (d == 0 && p + 1 >= size_))
                fail(tok_.start, "Unterminated regular expression literal");
            p += 2;
            continue;
        }
        if (c == '[')
            in_class = true;
        else if (c == ']')
            in_class = false;
        else if (c == '/' && !in_class)
            break;
        ++p;
    }
    ++p;
    for (;;) {
        const std::uint32_t len = identifier_part_length(p, false);
        if (len == 0) break;
        p += len;
    }
    tok_.kind = Tok::Regex;
    pos_ = p;
    tok_.end = p;
}

// The current token is the `}` that closes a substitution. The scan restarts after it, giving a
// middle part when another `${` follows and a tail otherwise.
void Scanner::rescan_template() {
    bool head;
    pos_ = scan_template_part(tok_.start + 1, head);
    tok_.kind = head ? Tok::TemplateMiddle : Tok::TemplateTail;
    tok_.end = pos_;
}

// Takes the longest operator that begins with the `>` at the token's start. For example, `>>=`
// becomes ShrAssign with length 3, and `>>>` becomes UShr.
void Scanner::rescan_greater() {
    const char* s = src_;
    const std::uint32_t p = tok_.start;
    Tok kind = Tok::Greater;
    std::uint32_t len = 1;
    if (s[p + 1] == '>') {
        if (s[p + 2] == '>') {
            if (s[p + 3] == '=')
                kind = Tok::UShrAssign, len = 4;
            else
                kind = Tok::UShr, len = 3;
        } else if (s[p + 2] == '=') {
            kind = Tok::ShrAssign, len = 3;
        } else {
            kind = Tok::Shr, len = 2;
        }
    } else if (s[p + 1] == '=') {
        kind = Tok::GreaterEq, len = 2;
    }
    tok_.kind = kind;
    pos_ = p + len;
    tok_.end = pos_;
}

// Cuts a `<<` token back to its first `<` by resetting pos_. The next call to next() then reads
// the second `<` as a token of its own.
void Scanner::split_shl() {
    tok_.kind = Tok::Less;
    pos_ = tok_.start + 1;
    tok_.end = pos_;
}

} // namespace tsstrip::detail
