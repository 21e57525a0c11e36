/*
 * Tests the running HTTP server end to end over loopback. ServerTest writes a code folder and
 * starts a TestServer on it; each test talks to it through Client connections, often in raw bytes
 * so malformed framing reaches the parser. Most cases check the status, whether the connection
 * then closes or stays, and that the server still serves afterwards. The cases cover keep-alive
 * and HEAD, malformed requests, body limits, transfer codings, broken chunks, a failing completion
 * in one connection, Expect: 100-continue, a graceful stop, and launch_static_server telling a
 * window where the server listens.
 */
#include "api/types.hpp"
#include "src/static_server.hpp"
#include "tests/src/support.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vantorelle {
namespace {

using namespace test;

class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        code.write("index.html", "home");
        code.write("x.txt", "x");
    }

    TempFolder code;
    // Declared after code, so the folder is filled before the server starts, and the server is
    // destroyed before the folder.
    TestServer server{state_for(code.path())};
};

TEST_F(ServerTest, KeepsTheConnectionForManyRequests) {
    Client client(server.port());
    // Three requests on one connection; the query string does not change which file answers.
    for (const char* target : {"/x.txt", "/", "/x.txt?again"}) {
        client.send(request_to(server, http::verb::get, target));
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_TRUE(response.keep_alive());
    }
    // HEAD: the headers of GET, Content-Length included, and no body on the wire.
    client.send(request_to(server, http::verb::head, "/x.txt"));
    // Read as a HEAD answer: its Content-Length of 1 describes the GET body, and no byte of it
    // follows.
    ClientResponse head = client.read(true);
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[http::field::content_length], "1");
    EXPECT_EQ(head[http::field::content_type], "text/plain");
    // A stray body byte from the HEAD would be read here as the start of this answer, so this
    // checks that none was sent.
    client.send(request_to(server, http::verb::get, "/x.txt"));
    EXPECT_EQ(client.read().body(), "x");

    // A client that asks to close gets its answer, then the close.
    auto last = request_to(server, http::verb::get, "/x.txt");
    last.keep_alive(false);
    client.send(last);
    EXPECT_EQ(client.read().body(), "x");
    EXPECT_TRUE(client.closed_cleanly());
}

TEST_F(ServerTest, AnswersMalformedRequestsAndCloses) {
    // Raw requests must carry a Host the guard accepts, so it is built from the server's own host.
    const std::string host = "Host: " + server.host() + "\r\n";
    struct Case {
        std::string bytes;
        unsigned status;
    };
    // A line that is no request line, a non-numeric length, an unknown version, the chunk size
    // "zz", and a 20000-byte field that the server refuses as too large with 431.
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n" + host + "\r\n", 400},
        {"POST /x.txt HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        Client client(server.port());
        client.send_raw(c.bytes);
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), c.status);
        // After a framing error the server cannot tell where the next request would begin, so each
        // refusal asks to close.
        EXPECT_FALSE(response.keep_alive());
        EXPECT_TRUE(client.closed_cleanly());
    }
    // The server goes on serving.
    Client client(server.port());
    client.send(request_to(server, http::verb::get, "/x.txt"));
    EXPECT_EQ(client.read().body(), "x");
}

TEST_F(ServerTest, BodiesOverTheJsonLimitAreRefusedAndTheConnectionCloses) {
    // One byte over max_json_body.
    const std::string too_long(api::max_json_body + 1, ' ');
    const std::string refusal = "Failed to buffer the request body: length limit exceeded";

    { // Content-Length announces it: the body is never read.
        Client client(server.port());
        // The declared length alone triggers the 413; the body that follows is never read.
        client.send(
            request_to(server, http::verb::post, "/api/useConfig", too_long, "application/json"));
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), 413);
        EXPECT_EQ(response.body(), refusal);
        EXPECT_TRUE(client.closed_cleanly());
    }
    { // Chunked: reading stops at the limit.
        Client client(server.port());
        auto request =
            request_to(server, http::verb::post, "/api/run", too_long, "application/json");
        // Chunked framing drops Content-Length, so the size is learned only while reading, and
        // reading stops once it passes the limit.
        request.chunked(true);
        client.send(request);
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), 413);
        EXPECT_EQ(response.body(), refusal);
        EXPECT_TRUE(client.closed_cleanly());
    }
    { // The media type is checked first.
        Client client(server.port());
        // 415 rather than 413, although the body is also too long.
        client.send(request_to(server, http::verb::post, "/api/run", too_long, "text/plain"));
        EXPECT_EQ(client.read().result_int(), 415);
        EXPECT_TRUE(client.closed_cleanly());
    }
    { // Exactly at the limit the body is read, and the connection stays.
        Client client(server.port());
        // Exactly max_json_body bytes: any answer but 413 shows the body was accepted, and the
        // next request on the connection is served.
        client.send(request_to(server, http::verb::post, "/api/run",
                               std::string(api::max_json_body, ' '), "application/json"));
        EXPECT_NE(client.read().result_int(), 413);
        client.send(request_to(server, http::verb::get, "/x.txt"));
        EXPECT_EQ(client.read().body(), "x");
    }
}

TEST_F(ServerTest, TransferCodingsThatHideARequestAreRefusedAndTheConnectionCloses) {
    const std::string head = "POST /api/run HTTP/1.1\r\nHost: " + server.host() +
                             "\r\nContent-Type: application/json\r\n";
    // Read without a body, the rest would be served as a second request.
    const std::string hidden =
        "0\r\n\r\nGET /x.txt HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
    struct Case {
        const char* fields;
        unsigned status;
    };
    // A coding other than chunked, even ahead of a final chunked, is answered 501. Chunked that is
    // not last or given twice, an empty list, or chunked together with Content-Length is answered
    // 400.
    const Case cases[] = {
        {"Transfer-Encoding: xchunked\r\n", 501},
        {"Transfer-Encoding: gzip, chunked\r\n", 501},
        {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", 501},
        {"Transfer-Encoding: chunked, identity\r\n", 400},
        {"Transfer-Encoding: chunked, chunked\r\n", 400},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
        {"Transfer-Encoding: ,\r\n", 400},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        Client client(server.port());
        // The hidden GET sits right after the header, where a server that ignored the
        // Transfer-Encoding would see it as the next request.
        client.send_raw(head + c.fields + "\r\n" + hidden);
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_FALSE(response.keep_alive());
        EXPECT_TRUE(client.closed_cleanly()); // and the hidden request was never answered
    }
    // "chunked" alone, in any case, frames the body as usual.
    Client client(server.port());
    // A one-byte chunk "z" and then the last chunk; the body is read and the next request on the
    // connection is served.
    client.send_raw("GET /x.txt HTTP/1.1\r\nHost: " + server.host() +
                    "\r\nTransfer-Encoding: Chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n");
    EXPECT_EQ(client.read().body(), "x");
    client.send(request_to(server, http::verb::get, "/x.txt"));
    EXPECT_EQ(client.read().body(), "x");
}

TEST_F(ServerTest, ControlRoutesAnswerABrokenChunkInTheirOwnWords) {
    struct Case {
        const char* target;
        const char* content_type;
        const char* chunks;
        unsigned status;
        std::string body;
        const char* type;
    };
    // Prefix that the JSON routes put before the body reader's error message.
    const std::string buffer = "Failed to buffer the request body: ";
    // "zz" is no chunk size, and "3x" puts text after a size where only a chunk extension may
    // stand. For the JSON routes a wrong media type still gives 415 before any chunk is read.
    const Case cases[] = {
        {"/api/run", "application/json", "zz\r\n", 400, buffer + "bad chunk",
         "text/plain; charset=utf-8"},
        {"/api/explorer", "application/json", "2\r\n{}\r\n3x\r\n", 400,
         buffer + "bad chunk extension", "text/plain; charset=utf-8"},
        {"/api/run", "text/plain", "zz\r\n", 415,
         "Expected request with `Content-Type: application/json`", "text/plain; charset=utf-8"},
        // The file interface reads raw bytes and says so in its own words, whatever the type.
        {"/api/file/x", "application/octet-stream", "zz\r\n", 400, "Erreur lecture flux: bad chunk",
         "text/plain"},
        {"/api/file/x", "text/plain", "2\r\nab\r\n3x\r\n", 400,
         "Erreur lecture flux: bad chunk extension", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.chunks);
        Client client(server.port());
        client.send_raw(std::string("POST ") + c.target + " HTTP/1.1\r\nHost: " + server.host() +
                        "\r\nContent-Type: " + c.content_type +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n" + c.chunks);
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response.body(), c.body);
        EXPECT_EQ(response[http::field::content_type], c.type);
        // Every broken chunk ends the connection, whatever the status.
        EXPECT_TRUE(client.closed_cleanly());
    }
}

TEST_F(ServerTest, FileRouteReadsBodiesPastTheJsonLimit) {
    Client client(server.port());
    // Three times the JSON limit, written to big.bin in the code folder.
    client.send(request_to(server, http::verb::post, "/api/file/big.bin",
                           std::string(3 * api::max_json_body, 'b'), "application/octet-stream"));
    EXPECT_EQ(client.read().result_int(), 200);
    // The whole body reached the file.
    EXPECT_EQ(std::filesystem::file_size(code.path() / "big.bin"), 3 * api::max_json_body);
    client.send(request_to(server, http::verb::get, "/x.txt"));
    EXPECT_EQ(client.read().body(), "x");
}

TEST_F(ServerTest, FileRouteRefusesBodiesOverItsLimitWithoutReadingThem) {
    const std::string head = "POST /api/file/x HTTP/1.1\r\nHost: " + server.host() + "\r\n";
    const std::string cases[] = {
        // Declares 30 GiB and sends one byte: nothing may be set aside for the declared length.
        head + "Content-Length: 32212254720\r\n\r\nx",
        head + "Content-Length: " + std::to_string(api::max_file_body + 1) + "\r\n\r\nx",
        // One chunk over the limit (1 GiB + 1 in hexadecimal).
        head + "Transfer-Encoding: chunked\r\n\r\n40000001\r\nx",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(head.size()));
        Client client(server.port());
        client.send_raw(bytes);
        ClientResponse response = client.read();
        // Refused from the declared length or chunk size alone, although one body byte was sent.
        EXPECT_EQ(response.result_int(), 413);
        EXPECT_EQ(response.body(), "Failed to buffer the request body: length limit exceeded");
        EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
        EXPECT_TRUE(client.closed_cleanly());
    }
    // A new connection is still served after the refusals.
    Client client(server.port());
    client.send(request_to(server, http::verb::get, "/x.txt"));
    EXPECT_EQ(client.read().body(), "x");
}

// A route whose handler waits on an operation that throws when it completes, as a read does
// when it cannot get memory for the body.
net::awaitable<Response> throws_on_completion(const AppState&, const Request&, std::string_view) {
    // Captured so the completion can be posted to the coroutine's own executor.
    auto executor = co_await net::this_coro::executor;
    // The initiation posts a job that throws instead of invoking the handler, so the coroutine is
    // never resumed and the exception is raised from the posted job, outside the coroutine.
    co_await net::async_initiate<const net::use_awaitable_t<>&, void()>(
        [executor](auto handler) {
            net::post(executor, [handler = std::move(handler)]() mutable {
                throw std::runtime_error("no memory for the body");
            });
        },
        net::use_awaitable);
    co_return make_response(http::status::ok, "text/plain", "unreachable");
}

net::awaitable<Response> answers_ok(const AppState&, const Request&, std::string_view) {
    co_return make_response(http::status::ok, "text/plain", "ok");
}

TEST(ServerFailures, AFailingCompletionClosesOnlyItsConnection) {
    TempFolder code;
    // Both routes take GET and HEAD and match exact paths; no code-folder route is present.
    static constexpr Route routes[] = {
        {"/throw", RouteMethods::GetHead, throws_on_completion},
        {"/ok", RouteMethods::GetHead, answers_ok},
    };
    // TestServer also accepts a ready-made router, here over an empty code folder.
    TestServer server(std::make_shared<const Router>(state_for(code.path()), routes));
    // Opened and used before the failure, so the test can check that a live connection survives
    // it.
    Client waiting(server.port()); // a connection open elsewhere on the server
    waiting.send(request_to(server, http::verb::get, "/ok"));
    EXPECT_EQ(waiting.read().body(), "ok");

    // Captures standard error across the failing request so the logged line can be compared.
    testing::internal::CaptureStderr();
    {
        Client client(server.port());
        client.send(request_to(server, http::verb::get, "/throw"));
        // The server closes this connection without sending any answer.
        EXPECT_TRUE(client.closed_cleanly());
    }
    // Every connection of the server goes on, old and new.
    waiting.send(request_to(server, http::verb::get, "/ok"));
    EXPECT_EQ(waiting.read().body(), "ok");
    Client client(server.port());
    client.send(request_to(server, http::verb::get, "/ok"));
    EXPECT_EQ(client.read().body(), "ok");
    // The failure is logged once, under the label "task".
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "❌ task: no memory for the body\n");
}

TEST_F(ServerTest, AnswersExpectContinueOnlyForBodiesItReads) {
    Client client(server.port());
    const std::string header = "POST /api/run/status HTTP/1.1\r\nHost: " + server.host() +
                               "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n";
    client.send_raw(header + "Content-Length: 8\r\n\r\n");
    // The declared 8 bytes are within the limit, so 100 Continue comes before the client sends the
    // body.
    EXPECT_EQ(client.read().result_int(), 100);
    client.send_raw("{\"id\":1}");
    // A 404 shows the body was read and parsed: there is no run with id 1.
    EXPECT_EQ(client.read().result_int(), 404); // read, and no such id

    client.send_raw(header + "Content-Length: " + std::to_string(api::max_json_body + 1) +
                    "\r\n\r\n");
    // Over the limit the answer is 413 with no 100 Continue, so the client never sends the body.
    EXPECT_EQ(client.read().result_int(), 413);
    EXPECT_TRUE(client.closed_cleanly());
}

TEST_F(ServerTest, StopsGracefully) {
    Client idle(server.port());
    idle.send(request_to(server, http::verb::get, "/x.txt"));
    EXPECT_EQ(idle.read().body(), "x");

    // A request whose body is still coming in when the stop arrives.
    Client busy(server.port());
    // Ten bytes announced, five sent.
    busy.send_raw("POST /api/file/a.txt HTTP/1.1\r\nHost: " + server.host() +
                  "\r\nContent-Length: 10\r\n\r\nhalf-");
    // The pauses let the server read the partial body, then let the stop begin, before the checks
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // On another thread, because stop waits for the busy request to finish.
    auto stopped = std::async(std::launch::async, [this] { return server.stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The idle connection closes as soon as the stop begins.
    EXPECT_TRUE(idle.closed_cleanly());
    // stop has not returned while the busy request still waits for its body.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The last five bytes complete the body, so the file gets all ten.
    busy.send_raw("done!");
    ClientResponse last = busy.read();
    EXPECT_EQ(last.result_int(), 200);
    EXPECT_EQ(*platform::read_file(code.path() / "a.txt"), "half-done!");
    // An answer sent during a stop asks to close the connection.
    EXPECT_FALSE(last.keep_alive());
    EXPECT_TRUE(busy.closed_cleanly());
    EXPECT_EQ(stopped.get(), std::future_status::ready);

    // The listening socket is gone, so the connection is refused and Client throws.
    EXPECT_THROW(Client{server.port()}, boost::system::system_error); // no longer listening
}

// Keeps the scripts that the server evaluates in the window.
class RecordingWindow : public WindowHandle {
public:
    // Called from server threads; the lock and the notification let wait_for on the test thread
    // see each script as it arrives.
    void eval(std::string script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
        changed_.notify_all();
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Waits at most 10 seconds; on timeout it returns what has arrived, and the size check
        // below reports the shortfall.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return scripts_.size() >= count; });
        // Returns a copy taken under the lock.
        return scripts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> scripts_;
};

TEST(LaunchStaticServer, PrintsTheUrlAndSendsTheWindowThere) {
    TempFolder code;
    code.write("index.html", "home");
    for (bool has_embedding : {false, true}) {
        SCOPED_TRACE(has_embedding);
        Runtime runtime(2);
        auto window = std::make_shared<RecordingWindow>();
        testing::internal::CaptureStdout();
        // The window receives two scripts: a location replace to the server's URL, then a console
        // log of that URL.
        launch_static_server(runtime, window, state_for(code.path()), has_embedding);
        std::vector<std::string> scripts = window->wait_for(2);
        std::string out = testing::internal::GetCapturedStdout();

        ASSERT_EQ(scripts.size(), 2u);
        const std::string log = "console.log('🚀 ";
        ASSERT_TRUE(scripts[1].starts_with(log) && scripts[1].ends_with("')")) << scripts[1];
        // Strips the log prefix and the closing "')".
        const std::string url = scripts[1].substr(log.size(), scripts[1].size() - log.size() - 2);
        const std::string origin = "http://127.0.0.1:";
        // The embedding flag is spelled in the query exactly as the server writes it.
        const std::string query = has_embedding ? "/?hasEmbeding=true" : "/?hasEmbeding=false";
        ASSERT_TRUE(url.starts_with(origin) && url.ends_with(query)) << url;
        const std::string port =
            url.substr(origin.size(), url.size() - origin.size() - query.size());
        ASSERT_FALSE(port.empty());
        EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;

        EXPECT_EQ(scripts[0], "window.location.replace('" + url + "')");
        EXPECT_EQ(out, "🚀 Static server on " + url + "\n");

        // The URL leads to the code folder.
        Client client(static_cast<std::uint16_t>(std::stoi(port)));
        // The target is the URL's path and query, which the code folder answers with index.html.
        http::request<http::string_body> request{http::verb::get, query, 11};
        request.set(http::field::host, "127.0.0.1:" + port);
        client.send(request);
        EXPECT_EQ(client.read().body(), "home");
    }
}

} // namespace
} // namespace vantorelle
