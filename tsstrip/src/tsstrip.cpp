/*
 * Turns TypeScript source into output text by parsing it and then emitting the result. `transpile`
 * copies the source into a buffer padded with NUL bytes, picks the decorator form, and runs a
 * `Parser` over that buffer. `emit` then works from the parser's edits, its token starts (only
 * when an inline source map is wanted), its trailer and a fresh `StackLimit`. A `ParseError`'s
 * byte offset becomes a 1-based line and column. `NeedsLegacyDecorators` restarts the whole parse
 * in the legacy form.
 */
#include "tsstrip/tsstrip.hpp"

#include "emitter.hpp"
#include "parser.hpp"

#include <string>

namespace tsstrip {
namespace {

using namespace detail;

// A declaration file (.d.ts, .d.mts, .d.cts, any letter case) holds nothing but declarations.
SourceKind kind_of(std::string_view url) {
    // The query and fragment are dropped first, so "Foo.D.TS?v=1" is judged as "foo.d.ts" once
    // ASCII letters are lowercased.
    const auto cut = url.find_first_of("?#");
    std::string path(url.substr(0, cut));
    for (char& c : path)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const auto slash = path.find_last_of('/');
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    // The size test requires a non-empty stem, so a bare ".d.ts" name stays a module.
    for (std::string_view ext : {".d.ts", ".d.mts", ".d.cts"})
        if (name.size() > ext.size() && name.ends_with(ext)) return SourceKind::Declaration;
    // Also forms like types.d.v2.ts: ".d." anywhere before the extension.
    const auto dot = name.find_last_of('.');
    // The prefix keeps the last dot, so for "types.d.v2.ts" it is "types.d.v2." and contains
    // ".d.".
    if (dot != std::string_view::npos &&
        name.substr(0, dot + 1).find(".d.") != std::string_view::npos)
        return SourceKind::Declaration;
    return SourceKind::Module;
}

// Line and column (1-based, UTF-16 units) of a byte offset.
void locate(std::string_view source, std::uint32_t offset, Diagnostic& d) {
    std::uint32_t line = 1, column = 1;
    for (std::uint32_t i = 0; i < offset && i < source.size(); ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        // A "\r" directly before "\n" does not count, so "\r\n" advances the line once.
        if (c == '\n' || (c == '\r' && (i + 1 >= source.size() || source[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (i + 2 < source.size() && is_unicode_line_break(source.data() + i)) {
            ++line;
            column = 1;
            i += 2;
        } else if (c == '\r') {
            // the \n that follows ends the line
        } else if ((c & 0xC0) != 0x80) {
            // Only lead bytes count; a four-byte sequence is a surrogate pair, two UTF-16 units.
            column += c >= 0xF0 ? 2 : 1;
        }
    }
    d.line = line;
    d.column = column;
}

} // namespace

std::string Diagnostic::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<std::string, Diagnostic> transpile(std::string_view source, const Options& options) {
    // Byte offsets are 32-bit, so the source plus its 8 padding bytes must stay within that range.
    if (source.size() > 0x7FFFFFF0u) return std::unexpected(Diagnostic{1, 1, "Source too large"});
    try {
        // The scanner reads past the end without bounds checks: give it a NUL sentinel.
        std::string text;
        text.reserve(source.size() + 8);
        text.append(source);
        text.append(8, '\0');
        const auto size = static_cast<std::uint32_t>(source.size());
        auto form = options.decorators == Decorators::Legacy ? DecoratorForm::Legacy
                                                             : DecoratorForm::Standard;
        for (;;) {
            Parser parser(text.data(), size, kind_of(options.source_url), options.inline_source_map,
                          form);
            try {
                parser.run();
                // It is built after parsing, on this thread, so that the emitter's recursive
                // replays have a stack guard.
                const StackLimit stack;
                EmitInput input{source,
                                &parser.edits(),
                                options.inline_source_map ? &parser.token_starts() : nullptr,
                                parser.trailer(),
                                options.source_url,
                                &stack};
                return emit(input);
            } catch (const ParseError& e) {
                Diagnostic d;
                d.message = e.message;
                locate(source, e.pos, d);
                return std::unexpected(std::move(d));
            } catch (const NeedsLegacyDecorators&) {
                // The parse starts over from scratch with a new `Parser` in the legacy form.
                form = DecoratorForm::Legacy;
                continue;
            }
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Diagnostic{1, 1, "Out of memory"});
    }
}

} // namespace tsstrip
