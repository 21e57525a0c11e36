/*
 * Tests response_head and write_response, which put an HTTP response on a socket, including bodies
 * that refer to an open file rather than holding bytes. The first test pins response_head to the
 * bytes Beast's serializer writes before the body. The Connection fixture runs write_response on a
 * real loopback socket pair while a thread on the client end collects what arrives. Further tests
 * cover a file that shrinks after its length was announced, a peer that stops reading, repeated
 * large-file answers through the running server, and a FIFO that the static handler must not wait
 * on.
 */
#include "core/response_writer.hpp"
#include "core/static_files.hpp"
#include "tests/src/support.hpp"

#include <boost/asio/read.hpp>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace vantorelle {
namespace {

using namespace test;

// Large enough to be sent from the file rather than from memory.
std::string large_bytes() {
    // 300 KiB plus 7 bytes: the size is odd, so it is no multiple of any power-of-two block size.
    std::string bytes(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

TEST(ResponseHead, IsWhatBeastsSerializerWrites) {
    Response plain = make_response(http::status::ok, "text/html; charset=utf-8", "<p>hi</p>");
    // prepare_payload sets Content-Length from the body, so the head carries the same fields the
    // serializer writes.
    plain.prepare_payload();
    Response closing = make_response(http::status::not_found, "text/plain", "404 Not Found");
    // On HTTP/1.1 this adds Connection: close, covering a head with one more field.
    closing.keep_alive(false);
    closing.prepare_payload();
    // Built without make_response, so it has no Content-Type and an empty body; 11 means HTTP/1.1.
    Response not_allowed{http::status::method_not_allowed, 11};
    not_allowed.set(http::field::allow, "GET,HEAD");
    not_allowed.prepare_payload();
    Response own_reason = make_response(http::status::ok, "text/plain", "x");
    // A custom reason phrase, and a field value holding a colon and a space, must be copied as
    // given.
    own_reason.reason("Fine");
    own_reason.set("X-Odd", "a: b");
    own_reason.prepare_payload();
    Response old_version = make_response(http::status::internal_server_error, "text/plain", "e");
    old_version.version(10);
    old_version.prepare_payload();

    for (const Response* response : {&plain, &closing, &not_allowed, &own_reason, &old_version}) {
        std::ostringstream beast;
        beast << *response;
        // response_head must give exactly the bytes before the body, so head plus body equals the
        // whole serialized message.
        EXPECT_EQ(response_head(*response) + response->body(), beast.str());
    }
}

// A connected pair of TCP streams on loopback, the server's end as a Beast stream.
struct Connection {
    net::io_context io;
    boost::beast::tcp_stream server{io};
    tcp::socket client{io};

    Connection() {
        // Port 0 lets the system pick a free port; the listener is destroyed when the constructor
        // ends, after its one connection is accepted.
        tcp::acceptor listener(io, {net::ip::make_address("127.0.0.1"), 0});
        client.connect(listener.local_endpoint());
        // The synchronous connect has already completed against the listening acceptor, so accept
        // returns at once.
        server.socket() = listener.accept();
    }

    // Writes `response` from the server's end, then shuts that end; `received` gets what the
    // client read meanwhile.
    boost::system::error_code write(const Response& response, std::string& received) {
        // Reading on a separate thread drains the socket while io.run writes; large bodies would
        // otherwise fill the buffers and stall the writer. The read error is ignored, since end of
        // stream is how it stops.
        std::thread reader([&] {
            boost::system::error_code ec;
            net::read(client, net::dynamic_buffer(received), ec);
        });
        auto done = net::co_spawn(io, write_response(server, response, std::chrono::seconds(10)),
                                  net::use_future);
        io.run();
        // Sending end of stream is what ends the reader's net::read; without it, join would wait
        // forever.
        server.socket().shutdown(tcp::socket::shutdown_send);
        reader.join();
        // io.run has returned, so the future already holds the write's error code.
        return done.get();
    }
};

TEST(WriteResponse, SendsAFileAsItsBodyAndStopsWhenTheFileHasShrunk) {
    TempFolder folder;
    const std::string bytes = large_bytes();
    folder.write("big.bin", bytes);

    auto answer_from_file = [&] {
        auto file = platform::InputFile::open(folder.path() / "big.bin");
        EXPECT_TRUE(file && file->is_regular());
        Response response = make_response(http::status::ok, "application/octet-stream", "");
        // The body holds a shared pointer to the open file, so the writer reads from disk while
        // sending; prepare_payload takes Content-Length from the file's size, as checked below.
        response.body().file = std::make_shared<const platform::InputFile>(std::move(*file));
        response.prepare_payload();
        return response;
    };

    {
        Response response = answer_from_file();
        EXPECT_EQ(response[http::field::content_length], std::to_string(bytes.size()));
        Connection connection;
        std::string received;
        // A false error code means the whole response was written.
        EXPECT_FALSE(connection.write(response, received));
        EXPECT_EQ(received, response_head(response) + bytes);
        // Beast's own serializer sends the same bytes.
        std::ostringstream beast;
        beast << response;
        EXPECT_EQ(beast.str(), response_head(response) + bytes);
    }
    {
        // Cut after the answer promised its length: the send fails rather than waits.
        Response response = answer_from_file();
        // Shrinks the file to 1000 bytes after prepare_payload fixed Content-Length at the full
        // size.
        fs::resize_file(folder.path() / "big.bin", 1000);
        Connection connection;
        std::string received;
        // The writer meets end of file after 1000 bytes and returns eof instead of waiting; the
        // client gets the head and just those bytes.
        EXPECT_EQ(connection.write(response, received), net::error::eof);
        EXPECT_EQ(received, response_head(response) + bytes.substr(0, 1000));
    }
}

TEST(WriteResponse, GivesUpOnAPeerThatStopsReading) {
    // More than the socket buffers of both ends hold, to a client that reads nothing.
    TempFolder folder;
    folder.write("huge.bin", "");
    // 64 << 20 is 64 MiB; resizing an empty file gives that size without writing the bytes.
    fs::resize_file(folder.path() / "huge.bin", 64 << 20);
    auto file = platform::InputFile::open(folder.path() / "huge.bin");
    ASSERT_TRUE(file);
    Response response = make_response(http::status::ok, "application/octet-stream", "");
    response.body().file = std::make_shared<const platform::InputFile>(std::move(*file));
    response.prepare_payload();

    Connection connection;
    // No reader runs on the client end, so the socket buffers fill, the write stalls, and the 200
    // ms limit ends it.
    auto done = net::co_spawn(
        connection.io, write_response(connection.server, response, std::chrono::milliseconds(200)),
        net::use_future);
    connection.io.run();
    EXPECT_EQ(done.get(), net::error::timed_out);
}

TEST(WriteResponse, LargeFilesThroughTheServer) {
    TempFolder code;
    const std::string bytes = large_bytes();
    code.write("index.html", "home");
    code.write("big.js", bytes);
    TestServer server(state_for(code.path()));

    Client client(server.port());
    // Two rounds show that a file body can be sent again on a connection that already sent one.
    for (int round = 0; round < 2; ++round) {
        client.send(request_to(server, http::verb::get, "/big.js"));
        ClientResponse response = client.read();
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_EQ(response[http::field::content_type], "text/javascript");
        EXPECT_EQ(response.body(), bytes);
        // The connection goes on after a file was sent from the file system.
        client.send(request_to(server, http::verb::get, "/"));
        EXPECT_EQ(client.read().body(), "home");
    }
    client.send(request_to(server, http::verb::head, "/big.js"));
    // The HEAD answer gives the full file length; the GET that follows on the same connection
    // would fail if any body byte had been sent.
    ClientResponse head = client.read(true);
    EXPECT_EQ(head[http::field::content_length], std::to_string(bytes.size()));
    client.send(request_to(server, http::verb::get, "/"));
    EXPECT_EQ(client.read().body(), "home");

    // Each request gets the file as it is then.
    code.write("big.js", bytes + "more");
    client.send(request_to(server, http::verb::get, "/big.js"));
    EXPECT_EQ(client.read().body(), bytes + "more");
}

TEST(StaticHandler, AFifoIsNoFileAndNeverBlocks) {
    TempFolder code;
    code.write("index.html", "home");
    // mkfifo creates a named pipe; opening it for reading would block until a writer appears.
    ASSERT_EQ(::mkfifo((code.path() / "pipe.txt").c_str(), 0644), 0);
    // The answer is index.html's content, so the pipe is not served; run_to_end returning at all
    // shows the handler did not wait on it.
    Response response = run_to_end(static_handler(state_for(code.path()), "/pipe.txt"));
    EXPECT_EQ(response.body(), "home");
}

} // namespace
} // namespace vantorelle
