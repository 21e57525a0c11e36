/*
 * Turns JSON request bodies into the request structs and writes the reply structs as compact JSON
 * text. Each request type has a `Request` specialization holding its field names and kinds.
 * `extract_json` checks the Content-Type and the length, then hands that shape to
 * `detail::read_request_json`; on success, `build` moves the read values into the struct by
 * position. Replies go through `ObjectWriter`, which appends members in call order and passes
 * every key and string through `append_string`, so invalid UTF-8 never reaches the output. The
 * body refusals share one text prefix, so the extraction path and the body-reading paths report
 * the same wording.
 */
#include "api/types.hpp"

#include "api/request_reader.hpp"
#include "core/http.hpp"
#include "platform/text.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <charconv>

namespace vantorelle::api {
namespace {

using detail::FieldKind;
using detail::FieldShape;
using detail::FieldValue;
using detail::FieldValues;
using detail::RequestShape;

// ---- request types ----

std::string take_text(FieldValue& value) {
    // When the slot holds any other alternative, the result is an empty string rather than a
    // failure.
    auto* text = std::get_if<std::string>(&value);
    return text ? std::move(*text) : std::string();
}

// Any slot that does not hold a string comes out as nullopt. This is how an optional text field
// tells "absent" apart from "".
std::optional<std::string> take_optional_text(FieldValue& value) {
    auto* text = std::get_if<std::string>(&value);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

// Same pattern for ports: only a stored `std::uint16_t` gives a value.
std::optional<std::uint16_t> take_port(const FieldValue& value) {
    auto* port = std::get_if<std::uint16_t>(&value);
    return port ? std::optional(*port) : std::nullopt;
}

// Each request type: its fields in declared order (also the order of the array form), and how
// a read set of fields becomes the value.
template <typename T>
struct Request;

template <>
struct Request<EmbedReqAny> {
    static constexpr FieldShape fields[] = {{"code", FieldKind::text_or_null},
                                            {"executable", FieldKind::text_or_null},
                                            {"output", FieldKind::text}};
    static constexpr RequestShape shape{"EmbedReqAny", fields};
    static EmbedReqAny build(FieldValues& f) {
        // `build` reads by position: `f[i]` is the value of `fields[i]`. Reordering or inserting a
        // field means changing these indices too.
        return {take_optional_text(f[0]), take_optional_text(f[1]), take_text(f[2])};
    }
};

template <>
struct Request<UseConfigReq> {
    static constexpr FieldShape fields[] = {{"code", FieldKind::text},
                                            {"executable", FieldKind::text}};
    static constexpr RequestShape shape{"UseConfigReq", fields};
    static UseConfigReq build(FieldValues& f) { return {take_text(f[0]), take_text(f[1])}; }
};

template <>
struct Request<CurrentDirReq> {
    static constexpr FieldShape fields[] = {{"path", FieldKind::text}};
    static constexpr RequestShape shape{"CurrentDirReq", fields};
    static CurrentDirReq build(FieldValues& f) { return {take_text(f[0])}; }
};

template <>
struct Request<RunReq> {
    static constexpr FieldShape fields[] = {{"executableName", FieldKind::text},
                                            {"arguments", FieldKind::args_or_null}};
    static constexpr RequestShape shape{"RunReq", fields};
    static RunReq build(FieldValues& f) {
        // Absent and non-list, non-text values both end as nullopt. The run handler treats nullopt
        // as an empty argument list.
        auto* arguments = std::get_if<ArgsField>(&f[1]);
        return {take_text(f[0]), arguments ? std::optional(std::move(*arguments)) : std::nullopt};
    }
};

template <>
struct Request<ProcIdReq> {
    static constexpr FieldShape fields[] = {{"id", FieldKind::u64}};
    static constexpr RequestShape shape{"ProcIdReq", fields};
    // `std::get` throws `std::bad_variant_access` if the reader stored anything but a
    // `std::uint64_t` for this `u64` field.
    static ProcIdReq build(FieldValues& f) { return {std::get<std::uint64_t>(f[0])}; }
};

template <>
struct Request<ExplorerReq> {
    static constexpr FieldShape fields[] = {{"path", FieldKind::text_or_empty}};
    static constexpr RequestShape shape{"ExplorerReq", fields};
    static ExplorerReq build(FieldValues& f) { return {take_text(f[0])}; }
};

template <>
struct Request<NewServerReq> {
    static constexpr FieldShape fields[] = {{"code", FieldKind::text},
                                            {"executable", FieldKind::text},
                                            {"port", FieldKind::u16_or_null}};
    static constexpr RequestShape shape{"NewServerReq", fields};
    static NewServerReq build(FieldValues& f) {
        return {take_text(f[0]), take_text(f[1]), take_port(f[2])};
    }
};

template <>
struct Request<StopServerReq> {
    static constexpr FieldShape fields[] = {{"port", FieldKind::u16_or_null}};
    static constexpr RequestShape shape{"StopServerReq", fields};
    static StopServerReq build(FieldValues& f) { return {take_port(f[0])}; }
};

// ---- media type ----

bool is_visible_ascii_or_tab(char c) {
    // Any other byte, including every byte above 0x7e, makes `is_json_media_type` reject the whole
    // value at its first loop.
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
}

// RFC 9110 token characters.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // Outside letters and digits, only these fifteen symbols may appear in a type, subtype or
    // parameter token.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A Content-Type value naming JSON: type "application", subtype "json" or one with the "+json"
// suffix, parameters allowed. Grammar of RFC 9110: type "/" subtype *( OWS ";" OWS parameter ),
// parameter = token "=" ( token / quoted-string ). Hand-written because Beast offers no
// media-type parser and this grammar is a dozen lines.
bool is_json_media_type(std::string_view value) {
    // After this pass, the parser below only ever sees printable ASCII, spaces and tabs.
    for (const char c : value)
        if (!is_visible_ascii_or_tab(c)) return false;
    // `i` is the one cursor shared by both lambdas and the loop. Each step resumes where the
    // previous one stopped.
    std::size_t i = 0;
    const auto skip_whitespace = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    // Consumes the longest run of token characters from `i`. The run may be empty, which callers
    // treat as a syntax error.
    const auto token = [&] {
        const std::size_t begin = i;
        while (i < value.size() && is_token_char(value[i]))
            ++i;
        return value.substr(begin, i - begin);
    };
    skip_whitespace();
    const std::string_view type = token();
    // The type must be directly followed by '/'. "application /json" fails here, because the space
    // stops the token.
    if (type.empty() || i >= value.size() || value[i] != '/') return false;
    ++i;
    const std::string_view subtype = token();
    if (subtype.empty()) return false;
    // Each pass reads one `; name=value` parameter. Whitespace is allowed around the ';', and
    // trailing whitespace after the last item ends the loop.
    for (;;) {
        skip_whitespace();
        if (i == value.size()) break;
        if (value[i] != ';') return false;
        ++i;
        skip_whitespace();
        // The parameter name must be non-empty and directly followed by '='. "charset = utf-8" is
        // refused.
        if (token().empty() || i >= value.size() || value[i] != '=') return false;
        ++i;
        if (i < value.size() && value[i] == '"') {
            // Inside quotes a backslash skips the next character. In "a\"b" the escaped quote does
            // not close the string.
            for (++i; i < value.size() && value[i] != '"'; ++i)
                if (value[i] == '\\') ++i;
            // A quoted string that runs to the end of the value without a closing quote is
            // refused.
            if (i >= value.size()) return false;
            ++i;
        } else if (token().empty()) {
            return false;
        }
    }
    // Checked only once the whole value parsed, case-insensitively. "Application/JSON ;
    // charset=utf-8" and "application/vnd.api+json" both pass; "text/json" fails.
    return equals_ignoring_case(type, "application") &&
           (equals_ignoring_case(subtype, "json") ||
            (subtype.size() >= 5 &&
             equals_ignoring_case(subtype.substr(subtype.size() - 5), "+json")));
}

// ---- replies ----

// Appends `text` as a JSON string. Boost.JSON's serializer writes exactly the escapes that
// replies use (\" \\ \b \t \n \f \r, other controls as lowercase \u00xx, the rest raw, "/"
// included); invalid UTF-8 is replaced first so that the reply stays valid JSON text.
void append_string(std::string& out, std::string_view text) {
    // Serializing a `boost::json::string_view` produces the quoted, escaped JSON string,
    // surrounding quotes included.
    const auto serialized = [](std::string_view valid) {
        return boost::json::serialize(boost::json::string_view(valid.data(), valid.size()));
    };
    // The validity test comes first, so valid text is serialized without building a repaired copy.
    out += is_valid_utf8(text) ? serialized(text) : serialized(utf8_lossy(text));
}

// Writes one compact JSON object, members in the order they are added.
class ObjectWriter {
public:
    // Every appender writes the key through `name` and returns `*this`, so the calls chain in the
    // order the members should appear.
    ObjectWriter& boolean(std::string_view key, bool value) {
        name(key);
        out_ += value ? "true" : "false";
        return *this;
    }

    ObjectWriter& text(std::string_view key, std::string_view value) {
        name(key);
        append_string(out_, value);
        return *this;
    }

    // An empty optional is written as JSON null, so the key is always present.
    template <typename Integer>
    ObjectWriter& integer(std::string_view key, std::optional<Integer> value) {
        name(key);
        if (!value) {
            out_ += "null";
        } else {
            // 24 bytes cover any 64-bit integer: at most 20 digits plus a sign. `to_chars` cannot
            // run out here.
            char digits[24];
            out_.append(digits, std::to_chars(digits, digits + sizeof digits, *value).ptr);
        }
        return *this;
    }

    // Moves the buffer out, so each writer yields one object; call `finish` once, last.
    std::string finish() {
        out_ += '}';
        return std::move(out_);
    }

private:
    void name(std::string_view key) {
        // A size above 1 means a member already follows "{". This puts a comma before every member
        // but the first.
        if (out_.size() > 1) out_ += ',';
        append_string(out_, key);
        out_ += ':';
    }

    std::string out_ = "{";
};

// Shared by the 413 length refusal and the 400 read refusal.
constexpr std::string_view buffer_prefix = "Failed to buffer the request body: ";

Refusal refuse(unsigned status, std::string_view prefix, std::string_view text) {
    return {status, std::string(prefix) + std::string(text)};
}

// Step one of reading any JSON body: the refusal of a request that does not send JSON.
std::optional<Refusal> refuse_media_type(std::optional<std::string_view> content_type) {
    // A missing header is refused just like a non-JSON one: both get 415.
    if (content_type && is_json_media_type(*content_type)) return std::nullopt;
    return Refusal{415, "Expected request with `Content-Type: application/json`"};
}

} // namespace

// ---- extraction ----

template <typename T>
std::expected<T, Refusal> extract_json(std::optional<std::string_view> content_type,
                                       std::string_view body, bool body_over_limit) {
    // The media type is checked before the length, so a huge non-JSON body gets 415, not 413.
    if (auto refusal = refuse_media_type(content_type)) return std::unexpected(std::move(*refusal));
    // `body_over_limit` covers a reader that stopped early; the size check covers a caller handing
    // in more than `max_json_body` bytes.
    if (body_over_limit || body.size() > max_json_body)
        return std::unexpected(body_length_refusal());
    auto fields = detail::read_request_json(Request<T>::shape, body);
    if (!fields) {
        detail::JsonFault& fault = fields.error();
        // Only a syntax fault maps to 400; every other fault means valid JSON that does not fit
        // the type, which maps to 422.
        if (fault.kind == detail::JsonFault::Kind::syntax)
            return std::unexpected(
                refuse(400, "Failed to parse the request body as JSON: ", fault.text));
        return std::unexpected(
            refuse(422, "Failed to deserialize the JSON body into the target type: ", fault.text));
    }
    return Request<T>::build(*fields);
}

// The template is defined only in this file, so these eight instantiations are all that callers
// can link against. A new request type needs both a `Request` specialization and a line here.
template std::expected<EmbedReqAny, Refusal> extract_json(std::optional<std::string_view>,
                                                          std::string_view, bool);
template std::expected<UseConfigReq, Refusal> extract_json(std::optional<std::string_view>,
                                                           std::string_view, bool);
template std::expected<CurrentDirReq, Refusal> extract_json(std::optional<std::string_view>,
                                                            std::string_view, bool);
template std::expected<RunReq, Refusal> extract_json(std::optional<std::string_view>,
                                                     std::string_view, bool);
template std::expected<ProcIdReq, Refusal> extract_json(std::optional<std::string_view>,
                                                        std::string_view, bool);
template std::expected<ExplorerReq, Refusal> extract_json(std::optional<std::string_view>,
                                                          std::string_view, bool);
template std::expected<NewServerReq, Refusal> extract_json(std::optional<std::string_view>,
                                                           std::string_view, bool);
template std::expected<StopServerReq, Refusal> extract_json(std::optional<std::string_view>,
                                                            std::string_view, bool);

Refusal body_length_refusal() {
    return refuse(413, buffer_prefix, "length limit exceeded");
}

Refusal body_read_refusal(std::string_view reason) {
    return refuse(400, buffer_prefix, reason);
}

// Keeps the same order as `extract_json`: a non-JSON request gets 415 even when its body failed to
// arrive.
Refusal unread_body_refusal(std::optional<std::string_view> content_type, std::string_view reason) {
    if (auto refusal = refuse_media_type(content_type)) return std::move(*refusal);
    return body_read_refusal(reason);
}

// ---- replies ----

std::string serialize_message_reply(const MessageReply& reply) {
    // The order of the chained calls is the order of the keys in the reply.
    return ObjectWriter().boolean("ok", reply.ok).text("message", reply.message).finish();
}

std::string serialize_config_reply(const ConfigReply& reply) {
    return ObjectWriter()
        .boolean("ok", reply.ok)
        .text("code", reply.code)
        .text("executable", reply.executable)
        .text("fileBase", reply.file_base)
        .finish();
}

std::string serialize_current_dir_reply(const CurrentDirReply& reply) {
    return ObjectWriter()
        .boolean("ok", reply.ok)
        .text("message", reply.message)
        .text("current", reply.current)
        .finish();
}

// `status`, `id` and `pid` are written as null when unset, as `run_failure` leaves them.
std::string serialize_run_reply(const RunReply& reply) {
    return ObjectWriter()
        .boolean("ok", reply.ok)
        .integer("status", reply.status)
        .text("message", reply.message)
        .text("stdout", reply.stdout_text)
        .text("stderr", reply.stderr_text)
        .integer("id", reply.id)
        .integer("pid", reply.pid)
        .finish();
}

// `stdout` and `stderr` may hold raw captured bytes; `append_string` repairs invalid UTF-8 here.
std::string serialize_run_status_reply(const RunStatusReply& reply) {
    return ObjectWriter()
        .boolean("ok", reply.ok)
        .boolean("running", reply.running)
        .integer("status", reply.status)
        .integer("pid", reply.pid)
        .text("stdout", reply.stdout_text)
        .text("stderr", reply.stderr_text)
        .text("message", reply.message)
        .finish();
}

std::string serialize_server_reply(const ServerReply& reply) {
    return ObjectWriter()
        .boolean("ok", reply.ok)
        .integer("port", reply.port)
        .text("message", reply.message)
        .finish();
}

std::string serialize_file_write_reply(const FileWriteReply& reply) {
    return ObjectWriter()
        .boolean("ok", reply.ok)
        .text("message", reply.message)
        .text("path", reply.path)
        .finish();
}

// Builds a value instead of text, so strings are repaired with `utf8_lossy` here rather than in
// `append_string`.
boost::json::value explorer_element_to_value(const ExplorerElement& element) {
    const auto text = [](const std::string& s) {
        return boost::json::string(is_valid_utf8(s) ? s : utf8_lossy(s));
    };
    boost::json::object object;
    // Space for exactly the two members emplaced below.
    object.reserve(2);
    object.emplace("name", text(element.name));
    object.emplace("path", text(element.path));
    return object;
}

} // namespace vantorelle::api
