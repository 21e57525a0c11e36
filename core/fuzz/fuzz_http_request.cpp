// libFuzzer entry for the way a connection reads a request, up to the handler: the parser as the
// server configures it, the transfer-coding and host/origin checks, the body under its limit,
// and the path helpers that turn a target into a file beneath the code folder. Never a crash, a
// hang or a sanitizer report; and the properties checked below hold for every input.
#include "core/http.hpp"
#include "core/paths.hpp"
#include "core/request_guard.hpp"
#include "core/transfer_coding.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

namespace http = vantorelle::http;
namespace net = vantorelle::net;

constexpr std::uint16_t port = 4321;
constexpr std::uint64_t body_limit = 2 * 1024 * 1024;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_http_request: %s\n", what);
    std::abort();
}

// Feeds `input` to `parser` until `done` says stop or the bytes run out; the bytes used.
template <typename Done>
std::size_t feed(http::request_parser<http::string_body>& parser, std::string_view input,
                 boost::system::error_code& ec, Done done) {
    std::size_t used = 0;
    while (!done() && used < input.size()) {
        const std::size_t n = parser.put(net::buffer(input.substr(used)), ec);
        used += n;
        if (ec == http::error::need_more) {
            ec = {};
            if (n == 0) break; // the rest is an incomplete piece: wait for more, as a socket would
            continue;
        }
        if (ec) break;
    }
    return used;
}

void check_paths(std::string_view target) {
    const std::string_view path = vantorelle::request_path(target);
    if (path.empty()) fail("empty request path");
    const std::string decoded = vantorelle::percent_decode(path);
    if (decoded.size() > path.size()) fail("decoding made the path longer");

    // What the static handler and the TypeScript step join onto the code folder.
    const std::filesystem::path root = "/base/code";
    const std::string_view relative =
        path.substr(std::min(path.find_first_not_of('/'), path.size()));
    for (std::string_view candidate : {relative, std::string_view(decoded)}) {
        const auto joined = vantorelle::safe_relative_path(root, candidate);
        if (!joined) continue;
        const std::string& text = joined->native();
        if (!text.starts_with(root.native())) fail("a joined path left its root");
        const std::filesystem::path rest = text.substr(root.native().size());
        for (const auto& part : rest)
            if (part == "..") fail("a joined path climbs out of its root");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    const std::size_t header_bytes =
        feed(parser, input, ec, [&] { return parser.is_header_done(); });
    if (ec || !parser.is_header_done()) return 0;

    const http::request_header<>& header = parser.get().base();
    // Whatever transfer codings pass must be the framing that the parser follows: else the
    // body would be read as the next request.
    const auto coding_refusal = vantorelle::refuse_transfer_coding(header);
    const bool has_coding = header.find(http::field::transfer_encoding) != header.end();
    if (!coding_refusal && has_coding && !parser.chunked())
        fail("accepted transfer codings that the parser does not read as chunked");
    if (coding_refusal) return 0; // answered and closed

    (void)vantorelle::guard_request(header, port);
    check_paths(header.target());

    const auto declared = parser.content_length();
    if (declared && *declared > body_limit) return 0; // refused unread
    parser.body_limit(body_limit);
    feed(parser, input.substr(header_bytes), ec, [&] { return parser.is_done(); });
    if (ec || !parser.is_done()) return 0;
    vantorelle::Request request;
    request.message = parser.release();
    const std::size_t body = request.message.body().size();
    if (body > body_limit) fail("a body went past its limit");
    if (declared && !request.message.chunked() && body != *declared)
        fail("the body is not as long as its Content-Length");
    (void)request.content_type();
    return 0;
}
