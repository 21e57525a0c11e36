// The lexical grammar of TypeScript/JavaScript over UTF-8 bytes. The scanner produces one token
// at a time and keeps no lookahead of its own: the parser peeks by saving and restoring its state,
// and decides where a "/" starts a regular expression, where a "}" resumes a template and where
// ">" characters combine into one operator (the scanner always returns a single ">").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsstrip::detail {

// A syntax error at a byte offset; caught at the top of the parse (or of a speculative parse).
struct ParseError {
    std::uint32_t pos;
    std::string message;
    // Set for limits (nesting depth, work budget): a speculative parse never swallows these.
    bool fatal = false;
};

enum class Tok : std::uint8_t {
    Eof,
    Identifier,
    PrivateName,
    Number,
    BigInt,
    String,
    Regex,
    Template,
    TemplateHead,
    TemplateMiddle,
    TemplateTail,
    LBrace,
    RBrace,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Dot,
    Ellipsis,
    Semicolon,
    Comma,
    Colon,
    Question,
    QuestionDot,
    QuestionQuestion,
    Arrow,
    At,
    Less,
    Greater,
    LessEq,
    GreaterEq,
    EqEq,
    NotEq,
    EqEqEq,
    NotEqEq,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    StarStar,
    PlusPlus,
    MinusMinus,
    Shl,
    Shr,
    UShr,
    Amp,
    Bar,
    Caret,
    Bang,
    Tilde,
    AmpAmp,
    BarBar,
    Assign,
    PlusAssign,
    MinusAssign,
    StarAssign,
    SlashAssign,
    PercentAssign,
    StarStarAssign,
    ShlAssign,
    ShrAssign,
    UShrAssign,
    AmpAssign,
    BarAssign,
    CaretAssign,
    AmpAmpAssign,
    BarBarAssign,
    QuestionQuestionAssign,
};

// Words the parser tells apart. Those before `FirstContextual` are reserved and never name a
// variable; the others are plain identifiers wherever their special meaning does not apply.
enum class Kw : std::uint8_t {
    None,
    Break,
    Case,
    Catch,
    Class,
    Const,
    Continue,
    Debugger,
    Default,
    Delete,
    Do,
    Else,
    Enum,
    Export,
    Extends,
    False,
    Finally,
    For,
    Function,
    If,
    Import,
    In,
    Instanceof,
    New,
    Null,
    Return,
    Super,
    Switch,
    This,
    Throw,
    True,
    Try,
    Typeof,
    Var,
    Void,
    While,
    With,
    FirstContextual,
    Abstract = FirstContextual,
    Accessor,
    As,
    Asserts,
    Async,
    Await,
    Constructor,
    Declare,
    From,
    Get,
    Global,
    Implements,
    Infer,
    Interface,
    Is,
    Keyof,
    Let,
    Module,
    Namespace,
    Of,
    Out,
    Override,
    Package,
    Private,
    Protected,
    Public,
    Readonly,
    Satisfies,
    Set,
    Static,
    Type,
    Unique,
    Using,
    Yield,
};

struct Token {
    Tok kind = Tok::Eof;
    Kw kw = Kw::None;
    bool newline_before = false;
    bool escaped = false; // an identifier spelled with \u escapes: never a keyword
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

class Scanner {
public:
    // `text` must stay alive and end with at least 4 NUL bytes past `size` (a sentinel).
    Scanner(const char* text, std::uint32_t size, std::uint64_t token_budget);

    const Token& tok() const { return tok_; }
    std::string_view text(std::uint32_t start, std::uint32_t end) const {
        return {src_ + start, end - start};
    }
    std::string_view token_text() const { return text(tok_.start, tok_.end); }
    std::uint32_t size() const { return size_; }
    // Tokens left before the input counts as too complex.
    std::uint64_t budget() const { return budget_; }
    void set_budget(std::uint64_t budget) { budget_ = budget; }
    const char* data() const { return src_; }

    void next();

    // The current "/" or "/=" token read again as a regular expression literal.
    void rescan_regex();
    // The current "}" read again as the continuation of a template literal.
    void rescan_template();
    // The current ">" joined with directly following ">" and "=" characters.
    void rescan_greater();
    // The current "<<" split into "<" (type parameters written as `<<T>() => void>`).
    void split_shl();

    struct State {
        std::uint32_t pos;
        std::uint32_t recorded;
        Token tok;
    };
    State save() const { return {pos_, static_cast<std::uint32_t>(starts_.size()), tok_}; }
    void restore(const State& s) {
        pos_ = s.pos;
        tok_ = s.tok;
        starts_.resize(s.recorded);
    }

    // Start offsets of the tokens the parse consumed, in order (for the source map). Recording
    // is off when no map is wanted.
    std::vector<std::uint32_t>& starts() { return starts_; }
    void set_recording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }

    // Skips from `from` over one template literal part: returns the offset just past the closing
    // "`" or the "${", and sets `head` to whether it ended with "${".
    std::uint32_t scan_template_part(std::uint32_t from, bool& ends_with_substitution);

    [[noreturn]] void fail(std::uint32_t pos, std::string message) const;

    // Moves to `pos` with no current token (used to read a range of the source again).
    void reset(std::uint32_t pos) {
        pos_ = pos;
        tok_ = Token{};
    }

private:
    void skip_trivia();
    void scan_identifier_rest(std::uint32_t p);
    void scan_number();
    void scan_string(char quote);
    std::uint32_t identifier_part_length(std::uint32_t p, bool start) const;
    std::uint32_t escape_length(std::uint32_t p) const;

    const char* src_;
    std::uint32_t size_;
    std::uint32_t pos_ = 0;
    Token tok_;
    bool recording_ = true;
    std::uint64_t budget_;
    std::vector<std::uint32_t> starts_;
};

// U+2028 and U+2029 end a line as "\n" and "\r" do: E2 80 A8 and E2 80 A9 in UTF-8. The two bytes
// after `p` must be readable when `p` holds E2 (the scanner's text is padded with NUL bytes).
constexpr bool is_unicode_line_break(const char* p) {
    return static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
           (static_cast<unsigned char>(p[2]) | 1) == 0xA9;
}

// Decodes one UTF-8 sequence at `p` (valid input assumed); `len` receives its length.
std::uint32_t decode_utf8(const char* p, std::uint32_t& len);
bool is_id_start(std::uint32_t cp);
bool is_id_continue(std::uint32_t cp);
Kw keyword_of(std::string_view word);

} // namespace tsstrip::detail
