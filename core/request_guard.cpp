#include "core/request_guard.hpp"

#include <string>

namespace vantorelle {

namespace {

bool is_own_host(std::string_view host, std::string_view port) {
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host.size() == name.size() + 1 + port.size() &&
            equals_ignoring_case(host.substr(0, name.size()), name) && host[name.size()] == ':' &&
            host.substr(name.size() + 1) == port)
            return true;
    }
    return false;
}

bool is_own_origin(std::string_view origin, std::string_view port) {
    constexpr std::string_view scheme = "http://";
    return origin.size() > scheme.size() &&
           equals_ignoring_case(origin.substr(0, scheme.size()), scheme) &&
           is_own_host(origin.substr(scheme.size()), port);
}

Response forbidden(std::string text) {
    return make_response(http::status::forbidden, "text/plain", std::move(text));
}

} // namespace

std::optional<Response> guard_request(const http::request_header<>& header, std::uint16_t port) {
    const std::string port_text = std::to_string(port);

    // Exactly one Host header, naming this server.
    auto [host_begin, host_end] = header.equal_range(http::field::host);
    if (host_begin == host_end || std::next(host_begin) != host_end ||
        !is_own_host(host_begin->value(), port_text))
        return forbidden("Requête refusée : hôte non autorisé");

    if (header.method() == http::verb::post && request_path(header.target()).starts_with("/api/")) {
        for (auto [it, end] = header.equal_range(http::field::origin); it != end; ++it) {
            if (!is_own_origin(it->value(), port_text))
                return forbidden("Requête refusée : origine non autorisée");
        }
        // A browser may leave Origin out, but then says where the request comes from here:
        // our own pages send "same-origin", tools send nothing, and "same-site" is another
        // port of this machine.
        for (auto [it, end] = header.equal_range("Sec-Fetch-Site"); it != end; ++it) {
            if (equals_ignoring_case(it->value(), "cross-site") ||
                equals_ignoring_case(it->value(), "same-site"))
                return forbidden("Requête refusée : origine non autorisée");
        }
    }
    return std::nullopt;
}

} // namespace vantorelle
