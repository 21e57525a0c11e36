/*
 * Decides from a request's Transfer-Encoding fields whether its framing must be refused.
 */
#include "core/transfer_coding.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <string_view>

namespace vantorelle {

std::optional<http::status> refuse_transfer_coding(const http::request_header<>& header) {
    auto [it, end] = header.equal_range(http::field::transfer_encoding);
    if (it == end) return std::nullopt;
    std::size_t codings = 0, chunked = 0;
    bool chunked_last = false;
    for (; it != end; ++it) {
        // Codings of every Transfer-Encoding field, in order, each maybe with parameters.
        for (const auto& coding : http::ext_list(it->value())) {
            ++codings;
            // Each coding overwrites this flag, so after the loop it tells only whether the very
            // last coding is chunked.
            chunked_last = equals_ignoring_case(coding.first, "chunked");
            if (chunked_last) ++chunked;
        }
    }
    // "chunked, gzip" gives 400 here. "gzip, chunked" (2 codings, 1 chunked, last) passes this
    // test and gets 501 below. Empty values give 0 codings and 400.
    if (codings == 0 || (chunked != 0 && (!chunked_last || chunked > 1)))
        return http::status::bad_request;
    if (codings != chunked) return http::status::not_implemented;
    return std::nullopt;
}

} // namespace vantorelle
