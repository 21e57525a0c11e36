// tsstrip: turns a TypeScript module into JavaScript by removing its types, keeping every
// other character where it was, and emits an inline source map.
//
// The library depends on the C++ standard library only. Every function is reentrant: calls on
// different threads share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tsstrip {

// A syntax error or an unsupported construct, at a 1-based line and column (columns count
// UTF-16 code units, as editors and source maps do).
struct Diagnostic {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string message;

    // "message at line L column C"
    std::string text() const;
};

// How decorators become JavaScript: the standard form, or the form of TypeScript's
// `experimentalDecorators` (`__decorate` calls after the class, parameter decorators included).
// A module with a parameter decorator always takes the legacy form, the only one that has them.
enum class Decorators : std::uint8_t { Standard, Legacy };

struct Options {
    // The module's URL: the one entry of the source map's "sources".
    std::string_view source_url;
    // Appends "//# sourceMappingURL=data:application/json;base64,..." with the source text
    // included in the map.
    bool inline_source_map = true;
    Decorators decorators = Decorators::Standard;
};

// `source` must be valid UTF-8 (the caller checks). Never throws for any input; returns the
// JavaScript or the first diagnostic, never partial output.
std::expected<std::string, Diagnostic> transpile(std::string_view source, const Options& options);

} // namespace tsstrip
