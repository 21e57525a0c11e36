#include "api/request_reader.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace vantorelle::api::detail {
namespace {

namespace json = boost::json;

// Arrays and objects nested 128 deep or more are refused.
constexpr std::size_t max_nesting = 127;

constexpr std::string_view args_mismatch =
    "data did not match any variant of untagged enum ArgsField";

bool is_required_in_object(FieldKind kind) {
    return kind == FieldKind::text || kind == FieldKind::u64;
}

bool has_array_default(FieldKind kind) {
    return kind == FieldKind::text_or_empty || kind == FieldKind::u16_or_null ||
           kind == FieldKind::args_or_null;
}

bool accepts_null(FieldKind kind) {
    return kind == FieldKind::text_or_null || kind == FieldKind::u16_or_null ||
           kind == FieldKind::args_or_null;
}

std::string_view expectation_of(FieldKind kind) {
    switch (kind) {
    case FieldKind::u64:
        return "u64";
    case FieldKind::u16_or_null:
        return "u16";
    default:
        return "a string";
    }
}

// ---- positions ----

// Where a fault points. Some are only known once the parser has stopped: it stops at the first
// byte of a literal, at the closing quote of a string and at the bracket of an array or object
// whose event was refused.
struct Anchor {
    enum class Base : std::uint8_t {
        absolute,     // `offset` from the start of the body
        stop,         // `offset` from where the parser stopped
        string_start, // `offset` from the opening quote of the string it stopped in
    };
    Base base = Base::absolute;
    std::ptrdiff_t offset = 0;

    Anchor plus(std::ptrdiff_t n) const { return {base, offset + n}; }
};

Anchor at_stop(std::ptrdiff_t n) {
    return {Anchor::Base::stop, n};
}

struct StringScan {
    bool inside = false;
    bool escape_pending = false; // the byte at the end of the scan follows a backslash
    std::size_t start = 0;       // the opening quote of the last string seen
};

// Whether `end` lies inside a string of `text`. Only run over a prefix that the parser accepted,
// so quotes, backslashes and string bounds can be taken at face value.
StringScan scan_strings(std::string_view text, std::size_t end) {
    StringScan scan;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (!scan.inside) {
            if (c == '"') {
                scan.inside = true;
                scan.start = i;
            }
        } else if (scan.escape_pending) {
            scan.escape_pending = false;
        } else if (c == '\\') {
            scan.escape_pending = true;
        } else if (c == '"') {
            scan.inside = false;
        }
    }
    return scan;
}

// " at line L column C" for a fault whose last byte ends just before `end`: lines count from 1,
// columns count the bytes of that line up to `end`.
std::string position_text(std::string_view text, std::size_t end) {
    end = std::min(end, text.size());
    const std::string_view before = text.substr(0, end);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t column =
        last_newline == std::string_view::npos ? end : end - last_newline - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- scalars ----

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_token_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
}

bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A number or literal read again from its first byte, to tell what is wrong with it.
struct Lexed {
    bool complete = false;
    std::size_t end = 0; // complete: just after the token; otherwise just after the fault
    std::string_view message;
};

Lexed lex_scalar(std::string_view text, std::size_t i) {
    const auto eof = [&] { return Lexed{false, text.size(), "EOF while parsing a value"}; };
    const char first = text[i];
    if (first == 'n' || first == 't' || first == 'f') {
        const std::string_view word = first == 'n' ? "null" : first == 't' ? "true" : "false";
        for (const char expected : word) {
            if (i >= text.size()) return eof();
            if (text[i] != expected) return {false, i + 1, "expected ident"};
            ++i;
        }
        return {true, i, {}};
    }
    const auto digits = [&] {
        if (i >= text.size()) return false;
        if (!is_digit(text[i])) return false;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        return true;
    };
    const auto invalid = [&] {
        return i >= text.size() ? eof() : Lexed{false, i + 1, "invalid number"};
    };
    if (text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
        if (i < text.size() && is_digit(text[i])) return {false, i + 1, "invalid number"};
    } else if (!digits()) {
        return invalid();
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return invalid();
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return invalid();
    }
    return {true, i, {}};
}

// Whether the six bytes before `backslash` are an escaped leading surrogate (\uD800 to \uDBFF).
bool follows_leading_surrogate(std::string_view text, std::size_t backslash) {
    if (backslash < 6) return false;
    const std::string_view escape = text.substr(backslash - 6, 6);
    return escape[0] == '\\' && escape[1] == 'u' && (escape[2] == 'd' || escape[2] == 'D') &&
           std::string_view("89abAB").find(escape[3]) != std::string_view::npos &&
           is_hex_digit(escape[4]) && is_hex_digit(escape[5]);
}

// A value as the parser reported it, with where it starts and ends.
struct Scalar {
    enum class Type : std::uint8_t { null, boolean, int64, uint64, floating, string };
    Type type = Type::null;
    bool boolean = false;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double floating = 0;
    std::string_view text; // strings: the unescaped text
    Anchor begin;          // its first byte
    Anchor end;            // just after its last byte

    bool is_integer() const { return type == Type::int64 || type == Type::uint64; }
};

Scalar make_scalar(Scalar::Type type, Anchor begin, Anchor end) {
    Scalar value;
    value.type = type;
    value.begin = begin;
    value.end = end;
    return value;
}

// `text` between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char hex[8];
                const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<int>(c), 16).ptr;
                out += "\\u{";
                out.append(hex, end);
                out += '}';
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string describe(const Scalar& value) {
    switch (value.type) {
    case Scalar::Type::null:
        return "null";
    case Scalar::Type::boolean:
        return value.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Type::int64:
        return "integer `" + std::to_string(value.int64) + "`";
    case Scalar::Type::uint64:
        return "integer `" + std::to_string(value.uint64) + "`";
    case Scalar::Type::floating:
        return "floating point `" + float_text(value.floating) + "`";
    case Scalar::Type::string:
        return "string " + quoted(value.text);
    }
    return {};
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// ---- the parser's handler ----

struct Fault {
    JsonFault::Kind kind = JsonFault::Kind::syntax;
    std::string path; // empty: the fault is not inside a member or element
    std::string message;
    Anchor end; // the offset that the reported line and column count up to
};

struct Frame {
    enum class Role : std::uint8_t {
        request, // the request itself, object or array form
        args,    // the value of an ArgsField, read whole before it is matched
        other,   // anything else: values of unknown keys, containers inside an ArgsField
    };
    Role role = Role::other;
    bool object = false;
    bool key_pending = false;         // objects: a key was read, its value is not complete yet
    bool args_match = true;           // args: a List so far
    std::size_t count = 0;            // completed members or elements
    std::optional<std::size_t> field; // request objects: the field that the current key names
    std::string key;                  // objects: the current key

    Frame(Role role, bool object) : role(role), object(object) {}
};

// Boost.JSON's SAX parser drives this handler; it builds the request's fields as values come,
// without a document tree. Any event may refuse the document by recording a `Fault`.
class RequestHandler {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    // `input` must stay alive as long as the handler: number events point into it.
    RequestHandler(const RequestShape& shape, std::string_view input)
        : shape_(shape), input_(input) {}

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code& ec) { return proceed(begin_container(false), ec); }
    bool on_array_end(std::size_t, json::error_code& ec) { return proceed(end_container(), ec); }
    bool on_object_begin(json::error_code& ec) { return proceed(begin_container(true), ec); }
    bool on_object_end(std::size_t, json::error_code& ec) { return proceed(end_container(), ec); }

    bool on_string_part(json::string_view part, std::size_t, json::error_code& ec) {
        if (slot().kind == SlotKind::extra_element)
            return proceed(trailing_characters({Anchor::Base::string_start, 0}), ec);
        string_.append(part.data(), part.size());
        partial_string_ = true;
        return true;
    }

    bool on_string(json::string_view last, std::size_t, json::error_code& ec) {
        std::string_view text(last.data(), last.size());
        if (partial_string_) text = string_.append(text);
        Scalar value =
            make_scalar(Scalar::Type::string, {Anchor::Base::string_start, 0}, at_stop(1));
        value.text = text;
        const bool ok = take_scalar(value);
        string_.clear();
        partial_string_ = false;
        return proceed(ok, ec);
    }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        key_.append(part.data(), part.size());
        partial_key_ = true;
        return true;
    }

    bool on_key(json::string_view last, std::size_t, json::error_code& ec) {
        Frame& frame = frames_.back();
        if (partial_key_) {
            key_.append(last.data(), last.size());
            frame.key = std::move(key_);
            key_.clear();
            partial_key_ = false;
        } else {
            frame.key.assign(last.data(), last.size());
        }
        frame.key_pending = true;
        frame.field.reset();
        if (frame.role != Frame::Role::request) return true;
        frame.field = match_request_field(shape_, frame.key);
        if (!frame.field) return true;
        if (seen_[*frame.field])
            return proceed(
                fail(JsonFault::Kind::data, {}, "duplicate field `" + frame.key + "`", at_stop(1)),
                ec);
        seen_[*frame.field] = true;
        return true;
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }

    bool on_int64(std::int64_t number, json::string_view literal, json::error_code& ec) {
        Scalar value = number_at(literal);
        value.type = Scalar::Type::int64;
        value.int64 = number;
        return proceed(take_number(value, literal), ec);
    }

    bool on_uint64(std::uint64_t number, json::string_view literal, json::error_code& ec) {
        Scalar value = number_at(literal);
        value.type = Scalar::Type::uint64;
        value.uint64 = number;
        return proceed(take_number(value, literal), ec);
    }

    bool on_double(double number, json::string_view literal, json::error_code& ec) {
        Scalar value = number_at(literal);
        value.type = Scalar::Type::floating;
        // Boost.JSON's own conversion may miss the last bit; error texts show the exact value.
        double exact = 0;
        const auto [ptr, error] =
            std::from_chars(literal.data(), literal.data() + literal.size(), exact);
        value.floating =
            error == std::errc() && ptr == literal.data() + literal.size() ? exact : number;
        if (!std::isfinite(number))
            return proceed(
                fail(JsonFault::Kind::syntax, value_path(), "number out of range", value.end), ec);
        return proceed(take_number(value, literal), ec);
    }

    bool on_bool(bool flag, json::error_code& ec) {
        Scalar value = make_scalar(Scalar::Type::boolean, at_stop(0), at_stop(flag ? 4 : 5));
        value.boolean = flag;
        return proceed(take_scalar(value), ec);
    }

    bool on_null(json::error_code& ec) {
        return proceed(take_scalar(make_scalar(Scalar::Type::null, at_stop(0), at_stop(4))), ec);
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    FieldValues& values() { return values_; }

    // The refusal, once the parser has stopped at `stop` with `ec`.
    JsonFault fault(std::size_t stop, json::error_code ec) const {
        const Fault fault = fault_ ? *fault_ : syntax_fault(stop, ec);
        std::string text = fault.path;
        if (!text.empty()) text += ": ";
        text += fault.message;
        text += position_text(input_, resolve(fault.end, stop));
        return {fault.kind, std::move(text)};
    }

private:
    enum class SlotKind : std::uint8_t {
        top,           // the document's own value
        field,         // a field of the request
        ignored,       // the value of an unknown key, or anything inside it
        args_element,  // an element of an ArgsField's value
        extra_element, // an element past the request's last field, in the array form
    };
    struct Slot {
        SlotKind kind;
        std::size_t field = 0;
    };

    // What the value that is being read belongs to.
    Slot slot() const {
        if (frames_.empty()) return {SlotKind::top};
        const Frame& frame = frames_.back();
        switch (frame.role) {
        case Frame::Role::request:
            if (frame.object)
                return frame.field ? Slot{SlotKind::field, *frame.field} : Slot{SlotKind::ignored};
            if (frame.count < shape_.fields.size()) return {SlotKind::field, frame.count};
            return {SlotKind::extra_element};
        case Frame::Role::args:
            return {SlotKind::args_element};
        case Frame::Role::other:
            break;
        }
        return {SlotKind::ignored};
    }

    static bool proceed(bool ok, json::error_code& ec) {
        if (!ok) ec = json::error::exception;
        return ok;
    }

    bool fail(JsonFault::Kind kind, std::string path, std::string message, Anchor end) {
        fault_ = Fault{kind, std::move(path), std::move(message), end};
        return false;
    }

    bool fit_fault(std::string message, Anchor end) {
        return fail(JsonFault::Kind::data, value_path(), std::move(message), end);
    }

    // More elements than the request has fields: the JSON text itself is refused.
    bool trailing_characters(Anchor element_begin) {
        return fail(JsonFault::Kind::syntax, {}, "trailing characters", element_begin.plus(1));
    }

    // The path of the frames below `depth`, each naming its current member or element.
    std::string path_of(std::size_t depth) const {
        std::string path;
        for (std::size_t i = 0; i < depth; ++i) {
            const Frame& frame = frames_[i];
            if (frame.object) {
                if (!path.empty()) path += '.';
                path += frame.key;
            } else {
                path += '[' + std::to_string(frame.count) + ']';
            }
        }
        return path;
    }
    std::string value_path() const { return path_of(frames_.size()); }
    std::string container_path() const {
        return frames_.empty() ? std::string() : path_of(frames_.size() - 1);
    }

    std::size_t offset_of(const char* p) const {
        // The whole body is parsed in one call, so number literals always point into it.
        assert(p >= input_.data() && p <= input_.data() + input_.size());
        return static_cast<std::size_t>(p - input_.data());
    }

    Scalar number_at(json::string_view literal) const {
        Scalar value;
        value.begin = {Anchor::Base::absolute,
                       static_cast<std::ptrdiff_t>(offset_of(literal.data()))};
        value.end = value.begin.plus(static_cast<std::ptrdiff_t>(literal.size()));
        return value;
    }

    bool take_number(const Scalar& value, json::string_view literal) {
        // A leading zero ends an integer part; a digit right after it is a malformed number,
        // not the start of the next value.
        const std::size_t next = offset_of(literal.data() + literal.size());
        if ((literal == "0" || literal == "-0") && next < input_.size() && is_digit(input_[next]))
            return fail(JsonFault::Kind::syntax, value_path(), "invalid number",
                        {Anchor::Base::absolute, static_cast<std::ptrdiff_t>(next + 1)});
        return take_scalar(value);
    }

    bool take_scalar(const Scalar& value) {
        const Slot target = slot();
        switch (target.kind) {
        case SlotKind::top:
            return fail(JsonFault::Kind::data, {},
                        invalid_type(describe(value), expecting_request(shape_)), value.end);
        case SlotKind::extra_element:
            return trailing_characters(value.begin);
        case SlotKind::ignored:
            break;
        case SlotKind::args_element: {
            Frame& frame = frames_.back();
            if (frame.args_match && value.type == Scalar::Type::string)
                args_.emplace_back(value.text);
            else
                frame.args_match = false;
            break;
        }
        case SlotKind::field:
            if (!store_field(target.field, value)) return false;
            break;
        }
        complete_value();
        return true;
    }

    bool store_field(std::size_t index, const Scalar& value) {
        const FieldKind kind = shape_.fields[index].kind;
        FieldValue& field = values_[index];
        if (value.type == Scalar::Type::null && accepts_null(kind)) return true;
        switch (kind) {
        case FieldKind::text:
        case FieldKind::text_or_null:
        case FieldKind::text_or_empty:
            if (value.type != Scalar::Type::string)
                return fit_fault(invalid_type(describe(value), "a string"), value.end);
            field = std::string(value.text);
            return true;
        case FieldKind::u64:
            if (value.type == Scalar::Type::uint64) {
                field = value.uint64;
                return true;
            }
            if (value.type == Scalar::Type::int64 && value.int64 >= 0) {
                field = static_cast<std::uint64_t>(value.int64);
                return true;
            }
            if (value.type == Scalar::Type::int64)
                return fit_fault(invalid_value(describe(value), "u64"), value.end);
            return fit_fault(invalid_type(describe(value), "u64"), value.end);
        case FieldKind::u16_or_null: {
            if (!value.is_integer())
                return fit_fault(invalid_type(describe(value), "u16"), value.end);
            const bool in_range =
                value.type == Scalar::Type::uint64
                    ? value.uint64 <= std::numeric_limits<std::uint16_t>::max()
                    : value.int64 >= 0 && value.int64 <= std::numeric_limits<std::uint16_t>::max();
            if (!in_range) return fit_fault(invalid_value(describe(value), "u16"), value.end);
            field = static_cast<std::uint16_t>(value.type == Scalar::Type::uint64 ? value.uint64
                                                                                  : value.int64);
            return true;
        }
        case FieldKind::args_or_null:
            if (value.type != Scalar::Type::string)
                return fit_fault(std::string(args_mismatch), value.end);
            field = ArgsField{std::string(value.text)};
            return true;
        }
        return true;
    }

    void complete_value() {
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        ++frame.count;
        frame.key_pending = false;
        frame.field.reset();
    }

    bool begin_container(bool object) {
        const Slot target = slot();
        switch (target.kind) {
        case SlotKind::top:
            frames_.emplace_back(Frame::Role::request, object);
            return true;
        case SlotKind::extra_element:
            return trailing_characters(at_stop(0));
        case SlotKind::ignored:
            break;
        case SlotKind::args_element:
            frames_.back().args_match = false;
            break;
        case SlotKind::field: {
            const FieldKind kind = shape_.fields[target.field].kind;
            if (kind != FieldKind::args_or_null)
                return fit_fault(invalid_type(object ? "map" : "sequence", expectation_of(kind)),
                                 at_stop(0));
            // The value is read whole before it is matched, so faults in its text come first.
            args_.clear();
            frames_.emplace_back(Frame::Role::args, object).args_match = !object;
            return true;
        }
        }
        frames_.emplace_back(Frame::Role::other, object);
        return true;
    }

    bool end_container() {
        const Frame frame = std::move(frames_.back());
        frames_.pop_back();
        switch (frame.role) {
        case Frame::Role::request:
            if (!(frame.object ? check_missing_fields() : check_length(frame.count))) return false;
            break;
        case Frame::Role::args:
            if (!frame.args_match) return fit_fault(std::string(args_mismatch), at_stop(1));
            values_[slot().field] = ArgsField{std::move(args_)};
            args_.clear();
            break;
        case Frame::Role::other:
            break;
        }
        complete_value();
        return true;
    }

    bool check_missing_fields() {
        for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
            const FieldShape& field = shape_.fields[i];
            if (is_required_in_object(field.kind) && !seen_[i])
                return fail(JsonFault::Kind::data, {},
                            "missing field `" + std::string(field.name) + "`", at_stop(1));
        }
        return true;
    }

    bool check_length(std::size_t count) {
        const std::size_t size = shape_.fields.size();
        for (std::size_t i = count; i < size; ++i) {
            if (has_array_default(shape_.fields[i].kind)) continue;
            return fail(JsonFault::Kind::data, {},
                        "invalid length " + std::to_string(count) + ", expected " +
                            expecting_request(shape_) + " with " + std::to_string(size) +
                            (size == 1 ? " element" : " elements"),
                        at_stop(1));
        }
        return true;
    }

    std::size_t resolve(Anchor anchor, std::size_t stop) const {
        std::ptrdiff_t base = 0;
        switch (anchor.base) {
        case Anchor::Base::absolute:
            break;
        case Anchor::Base::stop:
            base = static_cast<std::ptrdiff_t>(stop);
            break;
        case Anchor::Base::string_start:
            base = static_cast<std::ptrdiff_t>(scan_strings(input_, stop).start);
            break;
        }
        return static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(base + anchor.offset, 0, std::ssize(input_)));
    }

    // The parser found the text malformed at `at`. Its error codes are coarse ("syntax error"),
    // so the handler's frames and the bytes around `at` tell which rule was broken.
    Fault syntax_fault(std::size_t at, json::error_code ec) const {
        const std::string_view in = input_;
        const bool eof = at >= in.size();
        const auto byte = [&](std::size_t end) {
            return Anchor{Anchor::Base::absolute,
                          static_cast<std::ptrdiff_t>(std::min(end, in.size()))};
        };
        const auto fault = [&](std::string path, std::string_view message, Anchor end) {
            return Fault{JsonFault::Kind::syntax, std::move(path), std::string(message), end};
        };
        const auto trailing = [&](std::size_t element_begin) {
            return fault({}, "trailing characters", byte(element_begin + 1));
        };
        const Frame* frame = frames_.empty() ? nullptr : &frames_.back();
        // In the array form, anything after the last field is refused as a whole.
        const bool full_request_array = frame && frame->role == Frame::Role::request &&
                                        !frame->object && frame->count >= shape_.fields.size();

        const StringScan string = scan_strings(in, at);
        if (string.inside) {
            if (full_request_array) return trailing(string.start);
            const bool in_key = frame && frame->object && !frame->key_pending;
            std::string path = in_key ? container_path() : value_path();
            if (eof) return fault(std::move(path), "EOF while parsing a string", byte(in.size()));
            const auto c = static_cast<unsigned char>(in[at]);
            std::string_view message;
            if (ec == json::error::expected_hex_digit)
                message = "invalid escape";
            else if (ec == json::error::illegal_leading_surrogate ||
                     ec == json::error::illegal_trailing_surrogate)
                message = "lone leading surrogate in hex escape";
            else if (c < 0x20)
                message = "control character (\\u0000-\\u001F) found while parsing a string";
            else if (c >= 0x80)
                message = "invalid unicode code point";
            else if (string.escape_pending && !follows_leading_surrogate(in, at - 1))
                message = "invalid escape";
            else
                message = "unexpected end of hex escape";
            return fault(std::move(path), message, byte(at + 1));
        }

        // A number or literal that the parser stopped inside of.
        std::size_t token = at;
        while (token > 0 && is_token_byte(in[token - 1]))
            --token;
        if (token < at) {
            const Lexed lexed = lex_scalar(in, token);
            const bool overflow = ec == json::error::exponent_overflow;
            if (overflow || !lexed.complete) {
                if (full_request_array) return trailing(token);
                return fault(value_path(), overflow ? "number out of range" : lexed.message,
                             byte(lexed.end));
            }
        }

        // A value was expected at `at`.
        const auto value_start = [&] {
            if (eof) return fault(value_path(), "EOF while parsing a value", byte(in.size()));
            if (ec == json::error::too_deep)
                return fault(value_path(), "recursion limit exceeded", byte(at + 1));
            const char c = in[at];
            if (c == '-' || is_digit(c) || c == 'n' || c == 't' || c == 'f') {
                const Lexed lexed = lex_scalar(in, at);
                if (!lexed.complete) return fault(value_path(), lexed.message, byte(lexed.end));
            }
            return fault(value_path(), "expected value", byte(at + 1));
        };
        if (!frame) return value_start();

        std::size_t before = at;
        while (before > 0 && is_whitespace(in[before - 1]))
            --before;
        const char previous = before > 0 ? in[before - 1] : '\0';
        const char next = eof ? '\0' : in[at];

        if (full_request_array) {
            if (previous == ',' && next == ']') return fault({}, "trailing comma", byte(at + 1));
            if (previous != ',' && eof) return fault({}, "EOF while parsing a list", byte(at));
            return trailing(at);
        }
        const auto structural = [&](std::string_view message) {
            return fault(container_path(), message, byte(at + 1));
        };
        if (frame->object) {
            if (previous == ':') return value_start();
            if (eof)
                return structural(previous == ',' ? "EOF while parsing a value"
                                                  : "EOF while parsing an object");
            if (previous == ',' && next == '}') return structural("trailing comma");
            if (previous == '{' || previous == ',') return structural("key must be a string");
            if (frame->key_pending) return structural("expected `:`");
            return structural("expected `,` or `}`");
        }
        if (previous == '[') return eof ? structural("EOF while parsing a list") : value_start();
        if (previous == ',') {
            if (eof) return structural("EOF while parsing a value");
            if (next == ']') return structural("trailing comma");
            return value_start();
        }
        return structural(eof ? "EOF while parsing a list" : "expected `,` or `]`");
    }

    const RequestShape& shape_;
    std::string_view input_;
    std::vector<Frame> frames_;
    FieldValues values_{};
    std::array<bool, max_request_fields> seen_{};
    std::vector<std::string> args_;
    std::string string_;
    std::string key_;
    bool partial_string_ = false;
    bool partial_key_ = false;
    std::optional<Fault> fault_;
};

} // namespace

std::string expecting_request(const RequestShape& shape) {
    return "struct " + std::string(shape.name);
}

std::optional<std::size_t> match_request_field(const RequestShape& shape, std::string_view key) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i].name == key) return i;
    return std::nullopt;
}

std::expected<FieldValues, JsonFault> read_request_json(const RequestShape& shape,
                                                        std::string_view body) {
    assert(shape.fields.size() <= max_request_fields);
    json::parse_options options;
    options.max_depth = max_nesting;
    json::basic_parser<RequestHandler> parser(options, shape, body);
    json::error_code ec;
    // With `more` false the parser stops after the first complete value and reports no error
    // for whatever follows it.
    const char* data = body.empty() ? "" : body.data();
    const std::size_t stop = parser.write_some(false, data, body.size(), ec);
    if (ec) return std::unexpected(parser.handler().fault(stop, ec));
    return std::move(parser.handler().values());
}

std::string float_text(double value) {
    // Shortest round-trip digits from the standard library, laid out in positional notation
    // for moderate exponents and in scientific notation beyond, always showing it is a float.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    std::string digits(1, scientific[0]);
    if (e > 1) digits.append(scientific.substr(2, e - 2));
    std::string_view exponent_text = scientific.substr(e + 1);
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) exponent = -exponent;

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1; // the value is 0.<digits> times ten to `point`
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

} // namespace vantorelle::api::detail
