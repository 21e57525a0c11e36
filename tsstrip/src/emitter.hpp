// Applies the edits to the source in one pass and builds the version 3 source map as it goes.
#pragma once

#include "edits.hpp"
#include "stack_limit.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsstrip::detail {

struct EmitInput {
    std::string_view source;
    Edits* edits;                             // sorted here
    const std::vector<std::uint32_t>* tokens; // token starts, ascending; null: no source map
    std::string_view trailer;                 // code appended after the module (unmapped)
    std::string_view source_url;
    const StackLimit* stack; // replays within replays go no deeper than this
};

// Throws ParseError "Nesting too deep" past the stack limit.
std::string emit(const EmitInput& input);

// Base64 (RFC 4648, with padding) of `bytes`, appended to `out`.
void append_base64(std::string& out, std::string_view bytes);
// `text` as a JSON string literal, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

} // namespace tsstrip::detail
