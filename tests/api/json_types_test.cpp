/*
 * Exercises extract_json<T>, which takes an optional content type, the body and an over-limit
 * flag, and returns either the request value or a Refusal holding a status and text. The tests fix
 * the order of its checks: the media type first (415), then the size (413), then JSON syntax
 * (400), then whether the document fits the type (422). Each 400 and 422 text carries a fixed
 * prefix, then the path to the value being read, then a line and column. The other tests pin down
 * the exact bytes of the reply serializers and the float text used inside refusal messages.
 */
#include "api/request_reader.hpp"
#include "api/types.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vantorelle::api {
namespace {

// Default content type for the helpers, and the one expect_refusals always sends.
constexpr std::string_view json_type = "application/json";

// Reads the body as T with the size flag cleared and records the refusal text if it fails. On
// failure it returns a default T so the test's later checks still run.
template <typename T>
T accepted(std::string_view body, std::string_view content_type = json_type) {
    auto value = extract_json<T>(content_type, body, false);
    EXPECT_TRUE(value) << body << " -> " << (value ? "" : value.error().text);
    // A value-initialised T keeps the caller's field checks well-defined when the read failed.
    return value ? std::move(*value) : T{};
}

using ReadFn = std::optional<Refusal> (*)(std::optional<std::string_view>, std::string_view, bool);

// One instantiation per request type, so that rows of different types share the single pointer
// type ReadFn and can sit in one table.
template <typename T>
std::optional<Refusal> refusal_of(std::optional<std::string_view> content_type,
                                  std::string_view body, bool over_limit) {
    auto value = extract_json<T>(content_type, body, over_limit);
    if (value) return std::nullopt;
    return value.error();
}

// One expected refusal: the reader to use, the body, the status and the text without its prefix.
struct RefusedCase {
    ReadFn read;
    std::string body;
    unsigned status;
    std::string text; // after the status's fixed prefix (400 and 422)
};

// Adds the fixed prefix that belongs to the status; for example, 400 with "x" gives "Failed to
// parse the request body as JSON: x". Any other status, such as 413 or 415, keeps its text
// unchanged.
std::string full_text(unsigned status, const std::string& text) {
    if (status == 400) return "Failed to parse the request body as JSON: " + text;
    if (status == 422) return "Failed to deserialize the JSON body into the target type: " + text;
    return text;
}

// Sends every body with the JSON type and the size flag cleared, so only syntax and fit faults can
// appear. ASSERT_TRUE returns from this function, so an accepted body stops the checks of all the
// rows after it.
void expect_refusals(const std::vector<RefusedCase>& cases) {
    for (const auto& c : cases) {
        const auto refusal = c.read(json_type, c.body, false);
        ASSERT_TRUE(refusal) << "accepted: " << c.body;
        EXPECT_EQ(refusal->status, c.status) << c.body;
        EXPECT_EQ(refusal->text, full_text(c.status, c.text)) << c.body;
    }
}

// One reader per request type; the names are used as row labels in the tables below.
constexpr ReadFn embed = &refusal_of<EmbedReqAny>;
constexpr ReadFn use_config = &refusal_of<UseConfigReq>;
constexpr ReadFn current_dir = &refusal_of<CurrentDirReq>;
constexpr ReadFn run = &refusal_of<RunReq>;
constexpr ReadFn proc_id = &refusal_of<ProcIdReq>;
constexpr ReadFn explorer = &refusal_of<ExplorerReq>;
constexpr ReadFn new_server = &refusal_of<NewServerReq>;
constexpr ReadFn stop_server = &refusal_of<StopServerReq>;

// The body is valid StopServerReq JSON, so any refusal here comes only from the header or the
// size.
TEST(ExtractJson, ChecksTheMediaTypeThenTheLength) {
    const std::string_view body = R"({"port":1})";
    // The cases refuse other types and subtypes, +json placed anywhere other than as a suffix, a
    // bare or valueless parameter, an unterminated quote, a control or non-ASCII byte, and a space
    // before the slash.
    const char* refused[] = {"text/plain",
                             "application/jsonx",
                             "application/xml",
                             "json",
                             "application/",
                             "/json",
                             "application/json;",
                             "application/json; charset",
                             "application/json; charset=\"utf-8",
                             "application/json\x01",
                             "application/json\xc3\xa9",
                             "application /json",
                             "text/json",
                             "application/json+xml"};
    for (const char* type : refused) {
        const auto refusal = stop_server(type, body, false);
        ASSERT_TRUE(refusal) << type;
        EXPECT_EQ(refusal->status, 415u);
        EXPECT_EQ(refusal->text, "Expected request with `Content-Type: application/json`");
    }
    // A missing Content-Type header is treated like a wrong one.
    EXPECT_EQ(stop_server(std::nullopt, body, false)->status, 415u);
    // A wrong type wins over an oversized body, which shows that the type is checked before the
    // size.
    EXPECT_EQ(stop_server("text/plain", body, true)->status, 415u);

    // Type and subtype match without regard to case, whitespace may come before a semicolon,
    // parameter values may be quoted, and any application/...+json suffix is accepted.
    const char* accepted_types[] = {
        "application/json",         "application/json; charset=utf-8",
        "Application/JSON",         "application/json;charset=\"utf-8\"",
        "application/vnd.api+json", "application/json \t; a=b ; c=d",
        "application/problem+JSON"};
    for (const char* type : accepted_types)
        EXPECT_EQ(accepted<StopServerReq>(body, type).port, 1) << type;

    // With a good type, the over-limit flag alone turns the request into a 413.
    const auto too_long = stop_server(json_type, body, true);
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->status, 413u);
    EXPECT_EQ(too_long->text, "Failed to buffer the request body: length limit exceeded");
    // A body one byte over max_json_body is refused by its own length even with the flag cleared;
    // read as JSON, those spaces would have given a 400.
    EXPECT_EQ(stop_server(json_type, std::string(max_json_body + 1, ' '), false)->status, 413u);
    // Failures while receiving the body are reported as 400, with the cause appended to the same
    // buffering prefix as the 413 text.
    const Refusal unread = body_read_refusal("connection reset");
    EXPECT_EQ(unread.status, 400u);
    EXPECT_EQ(unread.text, "Failed to buffer the request body: connection reset");
}

TEST(ExtractJson, RefusesMalformedTextWith400) {
    const std::string escapes = "{\"x\":\"a\\qb\"}";
    expect_refusals({
        {explorer, "", 400, "EOF while parsing a value at line 1 column 0"},
        {explorer, " \n  ", 400, "EOF while parsing a value at line 2 column 2"},
        {explorer, "x", 400, "expected value at line 1 column 1"},
        {explorer, "\xef\xbb\xbf{}", 400, "expected value at line 1 column 1"},
        {stop_server, R"({"port":1)", 400, "EOF while parsing an object at line 1 column 9"},
        {stop_server, R"({"port")", 400, "EOF while parsing an object at line 1 column 7"},
        {stop_server, R"({"port":)", 400, "port: EOF while parsing a value at line 1 column 8"},
        {stop_server, R"({"port":1,)", 400, "EOF while parsing a value at line 1 column 10"},
        {stop_server, R"({"port" 1})", 400, "expected `:` at line 1 column 9"},
        {stop_server, R"({"port":1 "x":2})", 400, "expected `,` or `}` at line 1 column 11"},
        {stop_server, R"({"port":1,})", 400, "trailing comma at line 1 column 11"},
        {stop_server, R"({1:2})", 400, "key must be a string at line 1 column 2"},
        {stop_server, R"({"port":1,2:3})", 400, "key must be a string at line 1 column 11"},
        {stop_server, R"({"port":})", 400, "port: expected value at line 1 column 9"},
        {stop_server, R"({"port":tru})", 400, "port: expected ident at line 1 column 12"},
        {stop_server, R"({"port":nul)", 400, "port: EOF while parsing a value at line 1 column 11"},
        {stop_server, R"({"port":-})", 400, "port: invalid number at line 1 column 10"},
        {stop_server, R"({"port":01})", 400, "port: invalid number at line 1 column 10"},
        {stop_server, R"({"port":1.})", 400, "port: invalid number at line 1 column 11"},
        {stop_server, R"({"port":1e+)", 400, "port: EOF while parsing a value at line 1 column 11"},
        {stop_server, R"({"port":1e400})", 400, "port: number out of range at line 1 column 13"},
        {stop_server, R"({"port":1e99999999999999999999})", 400,
         "port: number out of range at line 1 column 30"},
        {explorer, escapes, 400, "x: invalid escape at line 1 column 9"},
        {explorer, R"({"x":"\u12g4"})", 400, "x: invalid escape at line 1 column 11"},
        {explorer, "{\"x\":\"a\nb\"}", 400,
         "x: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {explorer, "{\"x\":\"\xff\"}", 400, "x: invalid unicode code point at line 1 column 7"},
        {explorer, R"({"x":"\ud800x"})", 400,
         "x: unexpected end of hex escape at line 1 column 13"},
        {explorer, R"({"x":"\ud800\u0041"})", 400,
         "x: lone leading surrogate in hex escape at line 1 column 15"},
        {explorer, R"({"x":"ab)", 400, "x: EOF while parsing a string at line 1 column 8"},
        {explorer, R"({"p\x":1})", 400, "invalid escape at line 1 column 5"},
        {explorer, R"({"x":{"a":[1,{"b":tru}]}})", 400,
         "x.a[1].b: expected ident at line 1 column 22"},
        {explorer, R"({"x":[1,]})", 400, "x: trailing comma at line 1 column 9"},
        {explorer, R"({"x":[1 2]})", 400, "x: expected `,` or `]` at line 1 column 9"},
        {explorer, R"({"x":[1,)", 400, "x: EOF while parsing a value at line 1 column 8"},
        {explorer, R"({"x":[)", 400, "x: EOF while parsing a list at line 1 column 6"},
        {explorer, R"({"x":[tr]})", 400, "x[0]: expected ident at line 1 column 9"},
        {explorer, R"({"x":[truex]})", 400, "x: expected `,` or `]` at line 1 column 11"},
        {use_config, "[", 400, "EOF while parsing a list at line 1 column 1"},
        {use_config, R"(["a")", 400, "EOF while parsing a list at line 1 column 4"},
        {use_config, R"(["a",)", 400, "EOF while parsing a value at line 1 column 5"},
        {use_config, R"(["a" "b"])", 400, "expected `,` or `]` at line 1 column 6"},
        {use_config, R"(["a",])", 400, "trailing comma at line 1 column 6"},
        {use_config, R"(["a",x])", 400, "[1]: expected value at line 1 column 6"},
        // The array form holds no more elements than the type has fields.
        {use_config, R"(["a","b","c"])", 400, "trailing characters at line 1 column 10"},
        {use_config, R"(["a","b",])", 400, "trailing comma at line 1 column 10"},
        {use_config, R"(["a","b" x)", 400, "trailing characters at line 1 column 10"},
        {use_config, R"(["a","b")", 400, "EOF while parsing a list at line 1 column 8"},
        {stop_server, "[1,\n [2]]", 400, "trailing characters at line 2 column 2"},
        {stop_server, R"([1,"a\x"])", 400, "trailing characters at line 1 column 4"},
        {stop_server, R"([1,"\n\n"])", 400, "trailing characters at line 1 column 4"},
        {stop_server, R"([1,null])", 400, "trailing characters at line 1 column 4"},
        {stop_server, R"([1,-5])", 400, "trailing characters at line 1 column 4"},
        {stop_server, R"([1,-])", 400, "trailing characters at line 1 column 4"},
        {stop_server, R"([1,)", 400, "trailing characters at line 1 column 3"},
    });
}

// The object counts as level 1, so nested(126) holds 127 levels and is accepted. ExplorerReq skips
// the unknown key x and keeps its empty default path.
TEST(ExtractJson, RefusesNestingOf128Levels) {
    // Builds {"x": followed by n opening brackets, n closing brackets and a closing brace.
    const auto nested = [](std::size_t arrays) {
        return R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // The object is the first level.
    EXPECT_EQ(accepted<ExplorerReq>(nested(126)).path, "");
    // The 127th array sits at index 0 inside 126 enclosing arrays, so its path is x followed by
    // 126 [0] steps. Its bracket is at column 132, which is 5 for {"x": plus 127.
    std::string path = "x";
    for (int i = 0; i < 126; ++i)
        path += "[0]";
    expect_refusals(
        {{explorer, nested(127), 400, path + ": recursion limit exceeded at line 1 column 132"}});
}

// A type mismatch on a scalar is reported at the scalar's last byte, and on an array or object at
// the byte before its opening bracket. For example, in {"port":{}} the error points at column 8,
// which is the colon. A malformed number such as 01 is still a syntax fault, reported as 400.
TEST(ExtractJson, RefusesDocumentsThatDoNotFitWith422) {
    // The escaped key resolves to path, so the field counts as a duplicate; the error points at
    // column 23, the closing quote of that key.
    const std::string escaped_duplicate = R"({"path":"a","pa\u0074h":"b"})";
    // The arguments field accepts only a string or an array of strings; every other shape gets
    // this text.
    const std::string mismatch = "data did not match any variant of untagged enum ArgsField";
    expect_refusals({
        {proc_id, "5", 422,
         "invalid type: integer `5`, expected struct ProcIdReq at line 1 column 1"},
        {proc_id, R"("a\"b\n")", 422,
         R"(invalid type: string "a\"b\n", expected struct ProcIdReq at line 1 column 8)"},
        {proc_id, "null", 422, "invalid type: null, expected struct ProcIdReq at line 1 column 4"},
        {proc_id, "01", 400, "invalid number at line 1 column 2"},
        {proc_id, "{}", 422, "missing field `id` at line 1 column 2"},
        {proc_id, R"({"id":"7"})", 422,
         R"(id: invalid type: string "7", expected u64 at line 1 column 9)"},
        {proc_id, R"({"id":3.0})", 422,
         "id: invalid type: floating point `3.0`, expected u64 at line 1 column 9"},
        {proc_id, R"({"id":1e2})", 422,
         "id: invalid type: floating point `100.0`, expected u64 at line 1 column 9"},
        {proc_id, R"({"id":-1})", 422,
         "id: invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {proc_id, R"({"id":18446744073709551616})", 422,
         "id: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
         "column 26"},
        {proc_id, R"({"id":null})", 422,
         "id: invalid type: null, expected u64 at line 1 column 10"},
        {proc_id, R"({"id":false})", 422,
         "id: invalid type: boolean `false`, expected u64 at line 1 column 11"},
        {proc_id, R"({"id":[1]})", 422,
         "id: invalid type: sequence, expected u64 at line 1 column 6"},
        {proc_id, R"(["7"])", 422,
         R"([0]: invalid type: string "7", expected u64 at line 1 column 4)"},
        // The first fault in document order wins.
        {proc_id, R"({"id":"x", garbage)", 422,
         R"(id: invalid type: string "x", expected u64 at line 1 column 9)"},
        {stop_server, R"({"port":-1})", 422,
         "port: invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {stop_server, R"({"port":70000})", 422,
         "port: invalid value: integer `70000`, expected u16 at line 1 column 13"},
        {stop_server, R"({"port":80.5})", 422,
         "port: invalid type: floating point `80.5`, expected u16 at line 1 column 12"},
        {stop_server, R"({"port":true})", 422,
         "port: invalid type: boolean `true`, expected u16 at line 1 column 12"},
        {stop_server, R"({"port":{}})", 422,
         "port: invalid type: map, expected u16 at line 1 column 8"},
        {stop_server, R"({"port":"80"})", 422,
         R"(port: invalid type: string "80", expected u16 at line 1 column 12)"},
        {current_dir, R"({"path":"a","path":"a"})", 422,
         "duplicate field `path` at line 1 column 18"},
        {current_dir, escaped_duplicate, 422, "duplicate field `path` at line 1 column 23"},
        {current_dir, R"({"Path":"a"})", 422, "missing field `path` at line 1 column 12"},
        {current_dir, "[]", 422,
         "invalid length 0, expected struct CurrentDirReq with 1 element at line 1 column 2"},
        {current_dir, R"({"path":5})", 422,
         "path: invalid type: integer `5`, expected a string at line 1 column 9"},
        {explorer, R"({"path":null})", 422,
         "path: invalid type: null, expected a string at line 1 column 12"},
        {explorer, "[null]", 422, "[0]: invalid type: null, expected a string at line 1 column 5"},
        {use_config, R"(["a"])", 422,
         "invalid length 1, expected struct UseConfigReq with 2 elements at line 1 column 5"},
        {use_config, R"({"code":"c"})", 422, "missing field `executable` at line 1 column 12"},
        {use_config, R"({"executable":"e"})", 422, "missing field `code` at line 1 column 18"},
        {embed, R"({"code":"c"})", 422, "missing field `output` at line 1 column 12"},
        {embed, R"([null,"out"])", 422,
         "invalid length 2, expected struct EmbedReqAny with 3 elements at line 1 column 12"},
        {embed, R"({"code":[],"output":"o"})", 422,
         "code: invalid type: sequence, expected a string at line 1 column 8"},
        {new_server, R"(["c",{}])", 422,
         "[1]: invalid type: map, expected a string at line 1 column 5"},
        {new_server, R"(["c"])", 422,
         "invalid length 1, expected struct NewServerReq with 3 elements at line 1 column 5"},
        {run, R"({"arguments":"x"})", 422, "missing field `executableName` at line 1 column 17"},
        {run, R"({"executableName":"a","arguments":["x",1]})", 422,
         "arguments: " + mismatch + " at line 1 column 41"},
        {run, R"({"executableName":"a","arguments":[["x"]]})", 422,
         "arguments: " + mismatch + " at line 1 column 41"},
        {run, R"({"executableName":"a","arguments":5})", 422,
         "arguments: " + mismatch + " at line 1 column 35"},
        {run, R"({"executableName":"a","arguments":{"a":"b"}})", 422,
         "arguments: " + mismatch + " at line 1 column 43"},
        {run, R"(["a",[1,"x"]])", 422, "[1]: " + mismatch + " at line 1 column 12"},
        // The whole value is read before it is matched: its syntax faults come first.
        {run, R"({"executableName":"a","arguments":[1,]})", 400,
         "arguments: trailing comma at line 1 column 38"},
        {run, R"({"executableName":"a","arguments":[1,}})", 400,
         "arguments[1]: expected value at line 1 column 38"},
    });
}

// Unknown keys, including an unknown key that repeats, are skipped, and only a repeated known
// field is refused. In the array form, trailing optional fields may be left out. NewServerReq
// accepts two of its three elements, but EmbedReqAny refuses [null,"x"] because its missing third
// element, output, is required.
TEST(ExtractJson, ReadsObjectAndArrayForms) {
    // Unknown keys are skipped whatever they hold, and a key differing in case is unknown.
    const auto config = accepted<UseConfigReq>(
        R"({"code":"c","Code":5,"executable":"e","x":[{"a":[1,-2.5e3,{"b":null}]},true],"x":1})");
    EXPECT_EQ(config.code, "c");
    EXPECT_EQ(config.executable, "e");
    EXPECT_EQ(accepted<UseConfigReq>(R"( [ "c" , "e" ] )").executable, "e");

    // A null code leaves the optional code empty, just as a missing key does.
    const auto embed_object = accepted<EmbedReqAny>(R"({"code":null,"output":"o"})");
    EXPECT_FALSE(embed_object.code);
    EXPECT_FALSE(embed_object.executable);
    EXPECT_EQ(embed_object.output, "o");
    const auto embed_array = accepted<EmbedReqAny>(R"([null,"x","o"])");
    EXPECT_FALSE(embed_array.code);
    EXPECT_EQ(embed_array.executable, "x");

    // A missing path defaults to empty in both the object and the array form.
    EXPECT_EQ(accepted<ExplorerReq>("{}").path, "");
    EXPECT_EQ(accepted<ExplorerReq>("[]").path, "");
    EXPECT_EQ(accepted<ExplorerReq>(R"(["d"])").path, "d");

    // An absent port, a null port and an empty array all leave port unset, while [0] sets it to 0.
    EXPECT_FALSE(accepted<StopServerReq>("{}").port);
    EXPECT_FALSE(accepted<StopServerReq>(R"({"port":null})").port);
    EXPECT_FALSE(accepted<StopServerReq>("[]").port);
    EXPECT_EQ(accepted<StopServerReq>("[0]").port, 0);
    EXPECT_EQ(accepted<StopServerReq>(R"({"port":65535})").port, 65535);

    const auto server = accepted<NewServerReq>(R"(["c","e"])");
    EXPECT_EQ(server.code, "c");
    EXPECT_FALSE(server.port);
    EXPECT_EQ(accepted<NewServerReq>(R"({"port":8080,"code":"c","executable":"e"})").port, 8080);

    EXPECT_EQ(accepted<ProcIdReq>(R"({"id":0})").id, 0u);
    // The largest u64 value is read exactly, while one more is read as a float and refused by the
    // earlier test.
    EXPECT_EQ(accepted<ProcIdReq>("[18446744073709551615]").id, 18446744073709551615u);

    // Keys are compared after their escapes are resolved; values come back unescaped.
    EXPECT_EQ(accepted<CurrentDirReq>(R"({"p\u0061th":"\u00e9\"\\\/\n é"})").path,
              "\xc3\xa9\"\\/\n \xc3\xa9");
    // Strings long enough to reach the handler in several parts.
    std::string many_escapes;
    // Each two-byte \n escape becomes one newline, so the 10000 bytes of escapes come back as 5000
    // characters.
    for (int i = 0; i < 5000; ++i)
        many_escapes += "\\n";
    EXPECT_EQ(accepted<CurrentDirReq>(R"({"path":")" + many_escapes + R"("})").path,
              std::string(5000, '\n'));
}

// The string form is kept whole, with its escaped quotes resolved but the text not split into
// words. A null value is read the same as an absent one.
TEST(ExtractJson, ReadsBothFormsOfArguments) {
    // Wraps the given JSON as the arguments value of an otherwise valid RunReq body and returns
    // the parsed arguments.
    const auto arguments = [](std::string_view json) {
        return accepted<RunReq>(R"({"executableName":"tool","arguments":)" + std::string(json) +
                                "}")
            .arguments;
    };
    const auto text = arguments(R"("-v \"a b\"")");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<std::string>(text->value), "-v \"a b\"");
    const auto empty = arguments("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::get<std::vector<std::string>>(empty->value).empty());
    const auto list = arguments(R"(["a", "b c"])");
    ASSERT_TRUE(list);
    EXPECT_EQ(std::get<std::vector<std::string>>(list->value),
              (std::vector<std::string>{"a", "b c"}));
    EXPECT_FALSE(arguments("null"));
    EXPECT_FALSE(accepted<RunReq>(R"({"executableName":"tool"})").arguments);
    // A one-element array fills only executableName and leaves arguments absent.
    EXPECT_EQ(accepted<RunReq>(R"(["tool"])").executable_name, "tool");
}

// Reading stops after the first complete value, so later bytes are never looked at, even if they
// leave brackets unbalanced. Extra elements inside the array are different: they count as trailing
// characters.
TEST(ExtractJson, IgnoresBytesAfterTheFirstValue) {
    EXPECT_EQ(accepted<CurrentDirReq>(R"({"path":"a"} xyz)").path, "a");
    EXPECT_EQ(accepted<CurrentDirReq>(R"({"path":"a"}{)").path, "a");
    EXPECT_EQ(accepted<CurrentDirReq>("[\"a\"]\n]]").path, "a");
}

// Replies are compact and list every key in a fixed order, with unset optionals written as null.
// The message cases show what is escaped: quotes, backslashes and newlines are, while the forward
// slash and multi-byte UTF-8 are written as they are.
TEST(Replies, AreCompactWithEveryKeyInOrder) {
    EXPECT_EQ(serialize_message_reply({true, "Ligne 1\nDit \"oui\" \xc3\xa9 a/b \\"}),
              R"({"ok":true,"message":"Ligne 1\nDit \"oui\" )"
              "\xc3\xa9"
              R"( a/b \\"})");
    EXPECT_EQ(serialize_message_reply({false, std::string("\b\t\f\r\x01\x1f\x7f\0", 8)}),
              R"({"ok":false,"message":"\b\t\f\r\u0001\u001f)"
              "\x7f"
              R"(\u0000"})");
    // An invalid byte in the message is replaced by a fixed three-byte sequence rather than
    // written through.
    EXPECT_EQ(serialize_message_reply({false, "bad \xff byte"}),
              "{\"ok\":false,\"message\":\"bad \xef\xbf\xbd byte\"}");
    EXPECT_EQ(serialize_config_reply({true, "/c", "/e", "/f"}),
              R"({"ok":true,"code":"/c","executable":"/e","fileBase":"/f"})");
    EXPECT_EQ(serialize_current_dir_reply({true, "m", "/d"}),
              R"({"ok":true,"message":"m","current":"/d"})");
    EXPECT_EQ(
        serialize_run_reply({false, std::nullopt, "m", "", "", std::nullopt, std::nullopt}),
        R"({"ok":false,"status":null,"message":"m","stdout":"","stderr":"","id":null,"pid":null})");
    // Extreme values are written as exact integers: a negative status, the largest u64 id and the
    // largest u32 pid.
    EXPECT_EQ(serialize_run_reply({true, -1, "m", "o", "e", 18446744073709551615u, 4294967295u}),
              R"({"ok":true,"status":-1,"message":"m","stdout":"o","stderr":"e",)"
              R"("id":18446744073709551615,"pid":4294967295})");
    EXPECT_EQ(
        serialize_run_status_reply({true, false, 0, 12, "o", "e", "m"}),
        R"({"ok":true,"running":false,"status":0,"pid":12,"stdout":"o","stderr":"e","message":"m"})");
    EXPECT_EQ(serialize_server_reply({false, std::nullopt, "m"}),
              R"({"ok":false,"port":null,"message":"m"})");
    EXPECT_EQ(serialize_server_reply({true, 65535, "m"}),
              R"({"ok":true,"port":65535,"message":"m"})");
    EXPECT_EQ(serialize_file_write_reply({true, "m", "a/b.txt"}),
              R"({"ok":true,"message":"m","path":"a/b.txt"})");
    // explorer_element_to_value produces a JSON value rather than text, so it is checked through
    // boost::json::serialize.
    EXPECT_EQ(boost::json::serialize(explorer_element_to_value({"n\"", "/p"})),
              R"({"name":"n\"","path":"/p"})");
}

// float_text writes the shortest digits that read back as the same double. Whole values get a
// trailing .0, plain notation is used up to 1e15 and an exponent from 1e16, and small values
// switch to an exponent by 1e-7. Exponents carry no plus sign and no leading zeros. This is the
// form that appears in 422 texts such as `100.0`.
TEST(FloatText, ShowsShortestDigitsAsAFloat) {
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {1.5, "1.5"},
        {100.0, "100.0"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {0.001234, "0.001234"},
        {1e-7, "1e-7"},
        {1.5e300, "1.5e300"},
        {18446744073709551616.0, "1.8446744073709552e19"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(detail::float_text(value), text) << text;
}

} // namespace
} // namespace vantorelle::api
