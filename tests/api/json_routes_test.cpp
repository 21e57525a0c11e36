// Control requests end to end: each route reads its own request type from the body, and every
// refusal reaches the peer with its status and text.
#include "tests/src/support.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test;

// Each case is posted to its route in turn and, unless the table marks it accepted, must come back
// with exactly the listed status and body, plus a content type chosen by the body's first
// character.
TEST(JsonRoutes, RefuseBodiesThatAreNotTheirRequestType) {
    // The temporary folder becomes the server's code folder, so the routes have a real directory
    // behind them.
    TempFolder code;
    TestServer server(state_for(code.path()));
    // These two prefixes open every 400 and 422 text, so the table writes only the part after
    // them.
    const std::string json = "application/json";
    const std::string parse = "Failed to parse the request body as JSON: ";
    const std::string fit = "Failed to deserialize the JSON body into the target type: ";
    // The table lists the cases that share a path in a row, so a failure is located by the trace
    // label rather than by position.
    struct Case {
        const char* path;
        std::string content_type;
        std::string body;
        unsigned status; // `accepted`: the handler ran and answered in its own way
        std::string text;
    };
    // Zero never collides with a real HTTP status, all of which are at least 100, so it can mark
    // the cases whose answer is left to the handler.
    const unsigned accepted = 0;
    // Media types with parameters or a +json suffix pass the type check, while text/plain gets
    // 415. The /api/stop case with a null port is read successfully and then refused by the
    // handler itself, which is why its text is a JSON reply. The last case is accepted because
    // bytes after the first complete value are ignored, whereas extra array elements count as
    // trailing characters.
    const Case cases[] = {
        {"/api/useConfig", json, R"({"code":"c","executable":"e","x":[{}]})", accepted, ""},
        {"/api/useConfig", json, R"(["c","e"])", accepted, ""},
        {"/api/useConfig", json, R"(["c"])", 422,
         fit + "invalid length 1, expected struct UseConfigReq with 2 elements at line 1 column 5"},
        {"/api/useConfig", "text/plain", R"({"code":"c","executable":"e"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"/api/useConfig", "application/json; charset=utf-8", R"(["c","e"])", accepted, ""},
        {"/api/useConfig", "application/vnd.x+json", R"(["c","e"])", accepted, ""},
        {"/api/current-directory", json, R"({"path":"a","path":"a"})", 422,
         fit + "duplicate field `path` at line 1 column 18"},
        {"/api/explorer", json, "{}", accepted, ""},
        {"/api/explorer", json, R"({"path":null})", 422,
         fit + "path: invalid type: null, expected a string at line 1 column 12"},
        {"/api/stop", json, R"({"port":null})", 400,
         R"({"ok":false,"port":null,"message":"Ce serveur ne peut pas être arrêté via /api/stop )"
         R"(sans préciser { port }"})"},
        {"/api/stop", json, R"({"port":-1})", 422,
         fit + "port: invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {"/api/newServer", json, R"({"code":"c","executable":"e","port":70000})", 422,
         fit + "port: invalid value: integer `70000`, expected u16 at line 1 column 41"},
        {"/api/run/status", json, R"({"id":"1"})", 422,
         fit + "id: invalid type: string \"1\", expected u64 at line 1 column 9"},
        {"/api/run/stop", json, R"({"id":0})", accepted, ""},
        {"/api/run", json, R"({"executableName":"a","arguments":["x",1]})", 422,
         fit + "arguments: data did not match any variant of untagged enum ArgsField at line 1 "
               "column 41"},
        {"/api/embed", json, R"([null,"x"])", 422,
         fit + "invalid length 2, expected struct EmbedReqAny with 3 elements at line 1 column 10"},
        {"/api/embed", json, R"({"code":"c"})", 422,
         fit + "missing field `output` at line 1 column 12"},
        {"/api/explorer", json, "", 400, parse + "EOF while parsing a value at line 1 column 0"},
        {"/api/explorer", json, R"(["a","b"])", 400,
         parse + "trailing characters at line 1 column 6"},
        {"/api/explorer", json, R"({"path":"a"} trailing)", accepted, ""},
    };
    // One client carries every case, so each answer is read before the next request is sent.
    Client client(server.port());
    for (const Case& c : cases) {
        // Paths repeat across cases, so the label carries the body as well to tell failures apart.
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        client.send(request_to(server, http::verb::post, c.path, c.body, c.content_type));
        ClientResponse response = client.read();
        if (c.status == accepted) { // refusals are the only answers of this type
            // An accepted request may get any reply the handler chooses, so the only check is that
            // it did not get the refusal content type.
            EXPECT_NE(response[http::field::content_type], "text/plain; charset=utf-8");
            continue;
        }
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response.body(), c.text);
        // Texts that open with a brace are replies written by a handler and must be sent as JSON;
        // refusals from reading the body are sent as UTF-8 plain text.
        if (c.text.starts_with('{')) {
            EXPECT_EQ(response[http::field::content_type], "application/json");
        } else {
            EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
        }
    }
}

} // namespace
} // namespace vantorelle
