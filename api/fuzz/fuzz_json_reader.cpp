// libFuzzer entry for the typed JSON reader of the control interface: any body, read as each of
// the request types, is a value or a refusal worded as the interface promises; never a crash,
// a hang or a sanitizer report.
#include "api/types.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* type, const char* what) {
    std::fprintf(stderr, "fuzz_json_reader: %s: %s\n", type, what);
    std::abort();
}

char first_non_blank(std::string_view body) {
    for (char c : body)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    return '\0';
}

// " at line L column C" at the end, when present, has L of at least 1 (C is 0 at the end of an
// empty line).
bool position_is_sound(std::string_view text) {
    const auto at = text.rfind(" at line ");
    if (at == std::string_view::npos) return true;
    unsigned long line = 0, column = 0;
    const std::string rest(text.substr(at));
    if (std::sscanf(rest.c_str(), " at line %lu column %lu", &line, &column) != 2) return true;
    return line >= 1;
}

template <typename T>
void read_as(const char* type, std::string_view body) {
    using vantorelle::api::extract_json;
    const auto value = extract_json<T>("application/json", body, false);
    if (value) {
        const char first = first_non_blank(body);
        if (first != '{' && first != '[') fail(type, "a value from neither an object nor an array");
        return;
    }
    const auto& refusal = value.error();
    constexpr std::string_view syntax = "Failed to parse the request body as JSON: ";
    constexpr std::string_view data = "Failed to deserialize the JSON body into the target type: ";
    const std::string_view text = refusal.text;
    if (refusal.status == 400) {
        if (!text.starts_with(syntax) || text.size() == syntax.size())
            fail(type, "a 400 without its wording");
    } else if (refusal.status == 422) {
        if (!text.starts_with(data) || text.size() == data.size())
            fail(type, "a 422 without its wording");
    } else {
        fail(type, "a refusal other than 400 or 422");
    }
    if (!position_is_sound(text)) fail(type, "a position before line 1");
    // The same body is refused the same way again: the reader keeps no state between reads.
    const auto again = extract_json<T>("application/json", body, false);
    if (again || again.error().text != refusal.text) fail(type, "a second read differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorelle::api;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    read_as<EmbedReqAny>("EmbedReqAny", body);
    read_as<UseConfigReq>("UseConfigReq", body);
    read_as<CurrentDirReq>("CurrentDirReq", body);
    read_as<RunReq>("RunReq", body);
    read_as<ProcIdReq>("ProcIdReq", body);
    read_as<ExplorerReq>("ExplorerReq", body);
    read_as<NewServerReq>("NewServerReq", body);
    read_as<StopServerReq>("StopServerReq", body);
    return 0;
}
