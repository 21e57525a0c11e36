// libFuzzer entry for tsstrip::transpile: any valid UTF-8 input must give JavaScript ending in
// its source map line, or a diagnostic inside the input; never a crash, a hang or a sanitizer
// report. Built and run by scripts/test.d/ts-fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tsstrip/tsstrip.hpp>

namespace {

constexpr std::string_view source_map_prefix = "//# sourceMappingURL=data:application/json;base64,";

// Lines as JavaScript counts them: CR, LF, CR LF, U+2028 and U+2029 end a line.
std::uint32_t line_count(std::string_view s) {
    std::uint32_t lines = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')))
            ++lines;
        else if (s.substr(i, 3) == "\u2028" || s.substr(i, 3) == "\u2029")
            ++lines;
    }
    return lines;
}

// Well-formed UTF-8 (Unicode's table 3-7): no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short. The fuzzer's own, so that it needs nothing but the library.
bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t trail = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i - 1 < trail) return false;
        for (std::size_t k = 1; k <= trail; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += trail + 1;
    }
    return true;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_transpile: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    // The library takes valid UTF-8 only: the server checks before it calls. -1 keeps other
    // inputs out of the fuzzing corpus.
    if (!is_valid_utf8(source)) return -1;

    const auto js = tsstrip::transpile(
        source, {.source_url = "file:///fuzz/input.ts", .inline_source_map = true});
    if (js) {
        // The map's comment stands on a line of its own: first, or after a line terminator.
        const auto at = js->rfind(source_map_prefix);
        if (at == std::string::npos) fail("the JavaScript lacks its source map line");
        const auto before = std::string_view(*js).substr(0, at);
        if (!before.empty() && !before.ends_with('\n') && !before.ends_with('\r') &&
            !before.ends_with("\u2028") && !before.ends_with("\u2029"))
            fail("the source map comment does not start a line");
    } else {
        // Diagnostics are 1-based and point into the input (or just past its last line).
        const auto& error = js.error();
        if (error.line < 1 || error.line > line_count(source) || error.column < 1)
            fail("the diagnostic points outside the input");
    }
    return 0;
}
