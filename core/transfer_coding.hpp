// The framing that a request's Transfer-Encoding asks for. The HTTP parser reads a body as
// chunked only when "chunked" is the last coding and reads no body otherwise, so a request with
// an unknown or non-final coding would have its body read as the next request.
#pragma once

#include "core/http.hpp"

#include <optional>

namespace vantorelle {

// The status that refuses `header`'s transfer codings, or nullopt when it has none or they are
// exactly "chunked": 400 when chunked is there but not last, or there more than once (the body's
// length cannot be known), else 501 when any other coding is named (we decode none). The
// connection must be closed after the refusal.
std::optional<http::status> refuse_transfer_coding(const http::request_header<>& header);

} // namespace vantorelle
