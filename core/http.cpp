/*
 * Small HTTP helpers over Beast messages: a header lookup, building answers, taking the path out
 * of a request target and percent-decoding text. request_path and percent_decode work on plain
 * string views, so a caller takes the path first and decodes pieces of it afterwards.
 */
#include "core/http.hpp"

namespace vantorelle {

std::optional<std::string_view> Request::content_type() const {
    // find gives the first field of that name, and the returned view points into the message, so
    // it lives only as long as the message does.
    auto it = message.find(http::field::content_type);
    if (it == message.end()) return std::nullopt;
    return it->value();
}

Response make_response(http::status status, std::string_view content_type, std::string body) {
    // 11 is Beast's encoding of HTTP/1.1.
    Response response{status, 11};
    response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    return response;
}

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex character, and percent_decode then keeps the '%' as it is.
    return -1;
}

} // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view request_path(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ignoring_case(path, scheme)) continue;
        std::size_t slash = path.find('/', scheme.size());
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
        break;
    }
    return path.empty() ? std::string_view("/") : path;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%2F" at the very end decodes but a trailing
        // "%2" is kept whole. "a%2Fb" gives "a/b", and i then skips the two digits.
        int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

} // namespace vantorelle
