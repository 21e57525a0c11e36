/*
 * Tests the router, which maps a request's path and method to a handler, as built by build_router
 * from the application's route table over one code folder. RouterTest writes a small code folder
 * and sends each request through a fresh router, driving the handler's coroutine to its finished
 * response. Tables cover route choice, the JSON media-type check, HEAD, and percent-decoding of
 * the file capture; separate tests cover percent_decode and request_path. Others check that
 * malformed route tables are refused at construction, that a failing handler becomes a 500 with
 * the message on standard error, and the per-route body limit.
 */
#include "api/types.hpp"
#include "core/http.hpp"
#include "core/log_failure.hpp"
#include "core/router.hpp"
#include "src/routes.hpp"
#include "tests/src/support.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test;

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        // index.html answers code-folder paths that have no file of their own, as the /api/Embed
        // case shows.
        code.write("index.html", "<p>index</p>");
        code.write("page.txt", "text");
    }

    Response handle(http::verb method, std::string target, std::string body = {},
                    std::optional<std::string> content_type = std::nullopt) {
        // A new router per call, built from the state for this folder.
        auto router = build_router(state_for(code.path()));
        Request request = make_request(method, std::move(target), std::move(body), content_type);
        // run_to_end drives the handler's coroutine to completion and returns its response.
        return run_to_end(router->handle(request));
    }

    TempFolder code;
};

TEST_F(RouterTest, ChoosesRoutesByExactPathThenMethod) {
    struct Case {
        http::verb method;
        const char* target;
        unsigned status;
        const char* allow; // "" when the answer carries no Allow header
        const char* body;
    };
    // A path that matches no API route falls to the code folder, so any method but GET or HEAD
    // gets 405 with Allow GET,HEAD. A query string plays no part in matching, while a trailing
    // slash or a change of case turns an API path into a code-folder path. A target that is not a
    // path gets 404.
    const Case cases[] = {
        // The method filter: API routes take POST only, the code folder GET and HEAD.
        {http::verb::get, "/api/run", 405, "POST", ""},
        {http::verb::put, "/api/explorer", 405, "POST", ""},
        {http::verb::head, "/api/get-config", 405, "POST", ""},
        {http::verb::post, "/index.html", 405, "GET,HEAD", ""},
        {http::verb::delete_, "/", 405, "GET,HEAD", ""},
        {http::verb::get, "/page.txt?x=1", 200, "", "text"},
        // Paths compare exactly and with case: these are code-folder paths.
        {http::verb::get, "/api/Embed", 200, "", "<p>index</p>"},
        {http::verb::post, "/api/Embed", 405, "GET,HEAD", ""},
        {http::verb::post, "/api/embed/", 405, "GET,HEAD", ""},
        {http::verb::post, "/api/run/", 405, "GET,HEAD", ""},
        // The file route needs at least one character after its slash.
        {http::verb::post, "/api/file/", 405, "GET,HEAD", ""},
        {http::verb::get, "/api/file/x", 405, "POST", ""},
        // Routes without a body to read, and the file route, answer without JSON.
        {http::verb::post, "/api/run/stopAll", 200, "",
         R"({"ok":true,"message":"Tous les processus ont été arrêtés"})"},
        {http::verb::post, "/api/file/page.txt", 200, "", "text"},
        // A target that is no path belongs to no route.
        {http::verb::get, "*", 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
        Response response = handle(c.method, c.target);
        EXPECT_EQ(response.result_int(), c.status);
        // Reading a missing field gives an empty string, so "" also checks that no Allow header is
        // present.
        EXPECT_EQ(response[http::field::allow], c.allow);
        EXPECT_EQ(response.body(), c.body);
        // Every answer, 404 and 405 included, carries a Content-Length equal to its body.
        EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size()));
    }
}

TEST_F(RouterTest, JsonRoutesReadTheirBodyBeforeAnswering) {
    // Each route must refuse a body sent as text/plain with the same 415 and message, even when
    // that body is valid JSON.
    const char* json_routes[] = {"/api/embed",     "/api/useConfig",  "/api/current-directory",
                                 "/api/run",       "/api/run/status", "/api/run/stop",
                                 "/api/newServer", "/api/stop",       "/api/explorer"};
    for (const char* path : json_routes) {
        SCOPED_TRACE(path);
        Response refused = handle(http::verb::post, path, "{}", "text/plain");
        EXPECT_EQ(refused.result_int(), 415);
        EXPECT_EQ(refused[http::field::content_type], "text/plain; charset=utf-8");
        EXPECT_EQ(refused.body(), "Expected request with `Content-Type: application/json`");
    }
}

TEST_F(RouterTest, HeadAnswersLikeGetWithoutBody) {
    Response get = handle(http::verb::get, "/");
    Response head = handle(http::verb::head, "/");
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[http::field::content_type], get[http::field::content_type]);
    // HEAD carries the GET body's length although its own body is empty.
    EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size()));
    EXPECT_TRUE(head.body().empty());
}

TEST_F(RouterTest, FileCaptureIsPercentDecodedAndMustBeUtf8) {
    // Stored under its UTF-8 name, which the first target below spells as percent escapes.
    code.write("été.txt", "summer");
    code.write("%zz%4", "kept");
    struct Case {
        const char* target;
        unsigned status;
        const char* body;
    };
    // %FF alone is not valid UTF-8, and a%C3 stops in the middle of a two-byte sequence, so both
    // are refused with 400. In "%zz%4" no escape is valid, so the name decodes to itself and finds
    // the file.
    const Case cases[] = {
        {"/api/file/%C3%A9t%C3%A9.txt", 200, "summer"},
        {"/api/file/%FF.txt", 400, "Invalid URL: Invalid UTF-8 in `file`"},
        {"/api/file/a%C3", 400, "Invalid URL: Invalid UTF-8 in `file`"},
        {"/api/file/%zz%4", 200, "kept"}, // not escapes: kept as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Response response = handle(http::verb::post, c.target);
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response.body(), c.body);
        // Decoding failures are answered as UTF-8 text; successful answers carry the file's own
        // type.
        if (c.status == 400) {
            EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
        }
    }
}

TEST(PercentDecode, DecodesEscapesAndKeepsEverythingElse) {
    // + stays a plus: only %XX escapes are decoded.
    EXPECT_EQ(percent_decode("a%20b+c"), "a b+c");
    // Hex digits are accepted in either case, and an escaped slash or backslash becomes a real
    // one.
    EXPECT_EQ(percent_decode("%2f%2F%5c"), "//\\");
    // A % at the end, or followed by only one hex digit, is kept as it is.
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    // %g0 is kept, then the lone % stays and %41 becomes A: scanning resumes right after a
    // rejected %.
    EXPECT_EQ(percent_decode("%g0%%41"), "%g0%A");
    // %00 yields a NUL byte inside the string.
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(RequestPath, CutsTheQueryAndTheAuthority) {
    EXPECT_EQ(request_path("/a/b?x=1"), "/a/b");
    EXPECT_EQ(request_path(""), "/");
    EXPECT_EQ(request_path("?q"), "/");
    // An absolute-form target loses its scheme and authority along with the query, and the scheme
    // matches without regard to case.
    EXPECT_EQ(request_path("http://127.0.0.1:8/x.txt?q"), "/x.txt");
    EXPECT_EQ(request_path("HTTP://h"), "/");
    // A target that ends its buffer, as the parser stores it: the scheme's case is compared
    // without reading past the end (AddressSanitizer watches).
    for (std::string_view target : {"httP://", "hTTp://h/x", "Https:/"}) {
        // A heap buffer of exactly the target's length with no terminating byte, so reading one
        // byte too far is reported.
        auto exact = std::make_unique<char[]>(target.size());
        std::copy(target.begin(), target.end(), exact.get());
        const std::string_view path = request_path({exact.get(), target.size()});
        // "Https:/" has one slash only, so it is not absolute form and comes back unchanged.
        EXPECT_EQ(path, target == "hTTp://h/x" ? "/x" : target == "httP://" ? "/" : "Https:/");
    }
}

TEST(Router, RefusesMalformedRouteTables) {
    // Never called: the route tables must be rejected by construction alone.
    auto handler = [](const AppState&, const Request&,
                      std::string_view) -> net::awaitable<Response> { co_return Response{}; };
    AppState state = state_for("/tmp");
    // Each table breaks one rule: the same path twice even with other methods, two captures in one
    // place under different names, a * inside a segment, a capture with no name, and a path
    // without a leading slash.
    const Route duplicate[] = {{"/a", RouteMethods::Post, handler},
                               {"/a", RouteMethods::GetHead, handler}};
    const Route same_capture[] = {{"/f/*x", RouteMethods::Post, handler},
                                  {"/f/*y", RouteMethods::Post, handler}};
    const Route capture_mid_name[] = {{"/f*x", RouteMethods::Post, handler}};
    const Route empty_capture[] = {{"/f/*", RouteMethods::Post, handler}};
    const Route relative[] = {{"a", RouteMethods::Post, handler}};
    EXPECT_THROW(Router(state, duplicate), std::logic_error);
    EXPECT_THROW(Router(state, same_capture), std::logic_error);
    EXPECT_THROW(Router(state, capture_mid_name), std::logic_error);
    EXPECT_THROW(Router(state, empty_capture), std::logic_error);
    EXPECT_THROW(Router(state, relative), std::logic_error);
    // The application's own table passes the same checks.
    EXPECT_NO_THROW(Router(state, route_table()));
}

TEST(Router, HandlerFailureIsAnswered500) {
    auto failing = [](const AppState&, const Request&,
                      std::string_view) -> net::awaitable<Response> {
        // The exception leaves the coroutine on its first resumption; co_return is there only to
        // make the lambda a coroutine.
        throw std::runtime_error("boom");
        co_return Response{};
    };
    const Route routes[] = {{"/x", RouteMethods::Post, failing}};
    Router router(state_for("/tmp"), routes);
    Request request = make_request(http::verb::post, "/x?q=1");
    ::testing::internal::CaptureStderr();
    Response response = run_to_end(router.handle(request));
    // The log line gives the method, the path without its query, the matched route and the
    // exception's message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "❌ POST /x (route /x): boom\n");
    EXPECT_EQ(response.result_int(), 500);
    // The message stays on standard error: it may tell a client what it should not.
    EXPECT_EQ(response.body(), "Internal Server Error");
    EXPECT_EQ(response[http::field::content_type], "text/plain");
}

TEST(LogFailure, WritesWhatEscapesADetachedTask) {
    auto failing = []() -> net::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    };
    auto fine = []() -> net::awaitable<void> { co_return; };
    net::io_context io;
    ::testing::internal::CaptureStderr();
    // LogFailure, as the completion token of co_spawn, writes its label and the exception message;
    // a task that ends without an exception writes nothing.
    net::co_spawn(io, failing(), LogFailure{"test task"});
    net::co_spawn(io, fine(), LogFailure{"quiet task"});
    io.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "❌ test task: boom\n");
}

TEST(Router, EachRouterServesItsOwnCodeFolder) {
    TempFolder main_code, child_code;
    main_code.write("who.txt", "main");
    child_code.write("who.txt", "child");
    auto main_router = build_router(state_for(main_code.path()));
    auto child_router = build_router(state_for(child_code.path()));
    // The same request through two routers: the answer depends only on the state each router was
    // built with.
    Request request = make_request(http::verb::get, "/who.txt");
    EXPECT_EQ(run_to_end(main_router->handle(request)).body(), "main");
    EXPECT_EQ(run_to_end(child_router->handle(request)).body(), "child");
}

TEST(BodyLimit, OnlyTheFileRouteReadsPastTheJsonLimit) {
    auto router = build_router(state_for("/tmp"));
    // Only a path with at least one character after /api/file/ gets the file limit; the bare
    // prefix, other API routes and code-folder paths get the JSON limit.
    EXPECT_EQ(router->body_limit("/api/file/x"), api::max_file_body);
    EXPECT_EQ(router->body_limit("/api/file/"), api::max_json_body);
    EXPECT_EQ(router->body_limit("/api/embed"), api::max_json_body);
    EXPECT_EQ(router->body_limit("/index.html"), api::max_json_body);
    EXPECT_EQ(router->body_limit("*"), api::max_json_body); // no route: the strictest limit
}

} // namespace
} // namespace vantorelle
