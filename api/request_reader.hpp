// Reading control requests from JSON text: a streaming reader that fills a request's fields
// as the parser reports values, tracks where in the document it is, and words its faults the
// way the control interface promises (path, message, line and column).
#pragma once

#include "api/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantorelle::api::detail {

enum class FieldKind : std::uint8_t {
    text,          // a string; required
    text_or_null,  // a string, or null for absent; absent when missing from an object only
    text_or_empty, // a string; the empty string when missing (null is refused)
    u64,           // an unsigned 64-bit integer; required
    u16_or_null,   // an unsigned 16-bit integer, or null for absent; absent when missing
    args_or_null,  // an ArgsField, or null for absent; absent when missing
};

struct FieldShape {
    std::string_view name; // the JSON key
    FieldKind kind;
};

// A request type as the reader sees it: its name and its fields in declared order, which is
// also the order of the array form.
struct RequestShape {
    std::string_view name;
    std::span<const FieldShape> fields;
};

inline constexpr std::size_t max_request_fields = 3;

// One field as read: std::monostate when absent (missing, or null where null is allowed).
using FieldValue =
    std::variant<std::monostate, std::string, std::uint64_t, std::uint16_t, ArgsField>;
using FieldValues = std::array<FieldValue, max_request_fields>;

struct JsonFault {
    enum class Kind : std::uint8_t {
        syntax, // the text is not JSON (or has more elements than the type)
        data,   // well-formed JSON that does not fit the type
    };
    Kind kind;
    std::string text; // [path ": "] message " at line L column C"
};

// Reads the first JSON value of `body` as a request of `shape`; bytes after it are not looked at.
std::expected<FieldValues, JsonFault> read_request_json(const RequestShape& shape,
                                                        std::string_view body);

// "struct " + the type's name.
std::string expecting_request(const RequestShape& shape);

// The field that `key` names (exact bytes, case included), if any.
std::optional<std::size_t> match_request_field(const RequestShape& shape, std::string_view key);

// A JSON number as an error message shows it: shortest round-trip digits, always with a
// fraction or an exponent ("3.0", "1.5", "1e300", "1.8446744073709552e19").
std::string float_text(double value);

} // namespace vantorelle::api::detail
