#include "core/response_writer.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <sys/socket.h>

namespace vantorelle {

namespace {

using boost::system::error_code;
using tcp = net::ip::tcp;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// How far the head and the file of one answer have gone out.
struct Sent {
    std::size_t head = 0;
    std::uint64_t file = 0;
};

// Sends what the non-blocking `socket` takes now, without waiting: the rest of the head, telling
// the socket that more follows so that head and file share their first packet, then the rest of
// the file. A full socket ends it without error, with `sent` short of the whole.
error_code send_ready(tcp::socket& socket, const std::string& head, const platform::InputFile& file,
                      Sent& sent) {
    while (sent.head < head.size()) {
        error_code ec;
        const std::size_t n = socket.send(
            net::buffer(head.data() + sent.head, head.size() - sent.head), MSG_MORE, ec);
        if (ec == net::error::would_block) return {};
        if (ec) return ec;
        sent.head += n;
    }
    const std::uint64_t size = file.size();
    while (sent.file < size) {
        constexpr std::uint64_t most = std::uint64_t{1} << 30;
        auto n = file.send_to(socket.native_handle(), sent.file,
                              static_cast<std::size_t>(std::min(size - sent.file, most)));
        if (n && *n == 0) return net::error::eof; // the file has shrunk
        if (n) {
            sent.file += *n;
            continue;
        }
        if (n.error().code == EAGAIN || n.error().code == EWOULDBLOCK) return {};
        return error_code(n.error().code, boost::system::system_category());
    }
    return {};
}

bool all_sent(const std::string& head, const platform::InputFile& file, const Sent& sent) {
    return sent.head == head.size() && sent.file == file.size();
}

// Sends the rest of the head and the file, waiting for room in the socket as often as needed.
net::awaitable<error_code> send_rest(tcp::socket& socket, const std::string& head,
                                     const platform::InputFile& file, Sent& sent) {
    for (;;) {
        auto [ec] = co_await socket.async_wait(net::socket_base::wait_write, use_tuple);
        if (ec) co_return ec;
        if (auto failed = send_ready(socket, head, file, sent); failed) co_return failed;
        if (all_sent(head, file, sent)) co_return error_code{};
    }
}

// Sends the head and then the file within `timeout`: a peer that stops reading does not hold the
// connection. Most files fit in the socket's buffer, and the first attempt sends them whole
// without the timer and the waits, which cost more than the send itself.
net::awaitable<error_code> send_head_and_file(tcp::socket& socket, const std::string& head,
                                              const platform::InputFile& file,
                                              std::chrono::steady_clock::duration timeout) {
    if (!socket.non_blocking()) socket.non_blocking(true);
    Sent sent;
    if (auto failed = send_ready(socket, head, file, sent); failed) co_return failed;
    if (all_sent(head, file, sent)) co_return error_code{};

    using namespace net::experimental::awaitable_operators;
    net::steady_timer deadline(socket.get_executor(), timeout);
    // (Named first: g++ 12 mishandles temporaries inside a co_await expression.)
    auto sending = send_rest(socket, head, file, sent);
    auto expiring = deadline.async_wait(use_tuple); // never throws, when cancelled either
    auto outcome = co_await (std::move(sending) || std::move(expiring));
    if (outcome.index() == 1) co_return net::error::timed_out;
    co_return std::get<0>(outcome);
}

void append_number(std::string& out, unsigned value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

std::string response_head(const Response& response) {
    std::string head;
    head.reserve(128);
    head += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(head, response.result_int());
    head += ' ';
    head += response.reason();
    head += "\r\n";
    for (const auto& field : response) {
        head += field.name_string();
        head += ": ";
        head += field.value();
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

net::awaitable<error_code> write_response(boost::beast::tcp_stream& stream,
                                          const Response& response,
                                          std::chrono::steady_clock::duration timeout) {
    if (response.chunked()) {
        stream.expires_after(timeout);
        auto [ec, n] = co_await http::async_write(stream, response, use_tuple);
        co_return ec;
    }
    const std::string head = response_head(response);
    const Body::value_type& body = response.body();
    if (body.file) {
        // Keeps the file open however the send ends.
        const std::shared_ptr<const platform::InputFile> file = body.file;
        co_return co_await send_head_and_file(stream.socket(), head, *file, timeout);
    }

    // Most answers fit in the socket's buffer: one write that does not wait sends them, without
    // the timer and the trip through the scheduler that an asynchronous write takes.
    tcp::socket& socket = stream.socket();
    if (!socket.non_blocking()) socket.non_blocking(true);
    std::array buffers{net::buffer(head), net::buffer(body.data(), body.size())};
    error_code ec;
    std::size_t sent = socket.write_some(buffers, ec);
    if (ec && ec != net::error::would_block) co_return ec;
    if (sent == head.size() + body.size()) co_return error_code{};

    // The rest waits for room in the socket's buffer.
    const std::size_t head_sent = std::min(sent, head.size());
    buffers[0] += head_sent;
    buffers[1] += sent - head_sent;
    stream.expires_after(timeout);
    auto [error, n] = co_await net::async_write(stream, buffers, use_tuple);
    co_return error;
}

} // namespace vantorelle
