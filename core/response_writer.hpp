// Sending an answer on a connection: the head built once into one string, then the head and the
// bytes in one gathered write, or the head and then the file straight from the file system.
#pragma once

#include "core/http.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <string>

namespace vantorelle {

// The status line and the fields of `response`, then the empty line: byte for byte what Beast's
// serializer writes before the body.
std::string response_head(const Response& response);

// Writes all of `response` on `stream` within `timeout`. An error leaves the answer incomplete
// (a file that shrank while it was sent is the error net::error::eof), so the connection must
// then close. A chunked answer is left to Beast's serializer.
net::awaitable<boost::system::error_code>
write_response(boost::beast::tcp_stream& stream, const Response& response,
               std::chrono::steady_clock::duration timeout);

} // namespace vantorelle
