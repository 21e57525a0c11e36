// Helpers of the HTTP tests: temporary code folders (tests/platform/temp_folder.hpp), running a
// coroutine to its end, a server on a port of the system's choosing and a small client that speaks
// raw HTTP to it.
#pragma once

#include "core/app_state.hpp"
#include "core/http.hpp"
#include "core/server.hpp"
#include "platform/system.hpp"
#include "src/routes.hpp"
#include "tests/platform/temp_folder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace vantorelle::test {

namespace fs = std::filesystem;

inline AppState state_for(const fs::path& code) {
    return AppState::make(code, code / "executable", code, std::make_shared<ChildServerRegistry>());
}

// Runs `task` on a private io_context until it completes.
template <typename T>
T run_to_end(net::awaitable<T> task) {
    net::io_context io;
    auto result = net::co_spawn(io, std::move(task), net::use_future);
    io.run();
    return result.get();
}

inline Request make_request(http::verb method, std::string target, std::string body = {},
                            std::optional<std::string> content_type = std::nullopt) {
    Request request;
    request.message.method(method);
    request.message.target(target);
    request.message.version(11);
    if (content_type) request.message.set(http::field::content_type, *content_type);
    request.message.body() = std::move(body);
    request.message.prepare_payload();
    return request;
}

// A server over `state`, or with `router`, on 127.0.0.1, port 0, until the object goes.
class TestServer {
public:
    explicit TestServer(AppState state, ServerLimits limits = {})
        : TestServer(build_router(std::move(state)), limits) {}

    explicit TestServer(std::shared_ptr<const Router> router, ServerLimits limits = {})
        : runtime_(2) {
        tcp::acceptor listener(runtime_.io(), {net::ip::make_address("127.0.0.1"), 0});
        port_ = listener.local_endpoint().port();
        auto stop = std::make_shared<net::steady_timer>(runtime_.io(),
                                                        net::steady_timer::time_point::max());
        stop_timer_ = stop;
        done_ = net::co_spawn(runtime_.io(),
                              serve(
                                  std::move(listener), std::move(router),
                                  [stop]() -> net::awaitable<void> {
                                      co_await stop->async_wait(net::as_tuple(net::use_awaitable));
                                  },
                                  limits),
                              net::use_future);
    }
    ~TestServer() { stop(); }

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Asks the server to stop and waits until serving has completed (or 10 s).
    std::future_status stop() {
        if (!done_.valid()) return std::future_status::ready;
        net::post(runtime_.io(), [timer = stop_timer_] { timer->cancel(); });
        auto status = done_.wait_for(std::chrono::seconds(10));
        if (status == std::future_status::ready) done_.get();
        return status;
    }

private:
    Runtime runtime_;
    std::uint16_t port_ = 0;
    std::shared_ptr<net::steady_timer> stop_timer_;
    std::future<void> done_;
};

using ClientResponse = http::response<http::string_body>;

// A blocking client on one connection.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
    }

    void send_raw(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }

    void send(http::request<http::string_body> request) {
        request.prepare_payload();
        http::write(socket_, request);
    }

    // The next response; `head` for the answer to a HEAD request, which has no body.
    ClientResponse read(bool head = false) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.skip(head);
        http::read(socket_, buffer_, parser);
        return parser.release();
    }

    // True when the server has closed the connection in an orderly way (no reset).
    bool closed_cleanly() {
        char byte;
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(net::buffer(&byte, 1), ec);
        return n == 0 && buffer_.size() == 0 && ec == net::error::eof;
    }

    tcp::socket& socket() { return socket_; }

private:
    net::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// A request to `server`'s own host, ready to send.
inline http::request<http::string_body> request_to(const TestServer& server, http::verb method,
                                                   std::string target, std::string body = {},
                                                   std::optional<std::string> content_type = {}) {
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, server.host());
    if (content_type) request.set(http::field::content_type, *content_type);
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
}

} // namespace vantorelle::test
