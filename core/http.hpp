// The request and response types that every handler, the router and the servers share, with
// the small helpers for building answers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

namespace net = boost::asio;
namespace http = boost::beast::http;

// One request as the server read it. When the body was longer than the limit of its route, the
// server stopped reading: `body_over_limit` is set, `message.body()` keeps what was read, and the
// connection is closed after the answer. When the body could not be read (a broken chunk),
// `body_error` says why, and the connection is closed after the answer too.
struct Request {
    http::request<http::string_body> message;
    bool body_over_limit = false;
    std::optional<std::string> body_error;

    http::verb method() const { return message.method(); }
    std::string_view target() const { return message.target(); }
    // The first Content-Type header, when there is one.
    std::optional<std::string_view> content_type() const;
};

using Response = http::response<http::string_body>;

// A response with a status, a Content-Type and a body; the server adds the framing headers.
Response make_response(http::status status, std::string_view content_type, std::string body);

// The path of a request target: the query cut off, "/" when empty; no decoding. An absolute
// target ("http://host/path") gives its path.
std::string_view request_path(std::string_view target);

// Whether `a` and `b` are equal but for the case of ASCII letters. Our own: Beast's iequals reads
// one byte past its arguments when they differ only in case, and a request target ends its
// buffer.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Every "%" followed by two hexadecimal digits becomes that byte; anything else, "+" included,
// stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

} // namespace vantorelle
