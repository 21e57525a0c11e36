#include "core/ts_middleware.hpp"

#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/transpile.hpp"
#include "core/transpile_cache.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace vantorelle {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view javascript_type = "application/javascript";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The last part of a path, ignoring trailing separators and "." parts.
std::string_view last_part(std::string_view path) {
    for (;;) {
        while (!path.empty() && is_separator(path.back()))
            path.remove_suffix(1);
        std::size_t cut = path.find_last_of("/\\");
        std::string_view part = cut == std::string_view::npos ? path : path.substr(cut + 1);
        if (part != ".") return part;
        path.remove_suffix(1);
    }
}

// The extension of a last part: the text after its last ".", when that dot is not the first
// character and the part is not ".."; may be empty ("notes.").
std::optional<std::string_view> extension(std::string_view part) {
    std::size_t dot = part.rfind('.');
    if (part == ".." || dot == std::string_view::npos || dot == 0) return std::nullopt;
    return part.substr(dot + 1);
}

bool has_metadata(const fs::path& path) {
    return platform::file_info(path).has_value();
}

Response failure(http::status status, std::string text) {
    platform::print_err("❌ " + text);
    return make_response(status, "text/plain", std::move(text));
}

Response serve_transpiled(const fs::path& path, const fs::path& root) {
    auto info = platform::file_info(path);
    if (!info)
        return failure(http::status::not_found,
                       "Cannot stat " + path_text(path) + ": " + info.error().text());

    TranspileKey key(path);
    TranspileCache& cache = transpile_cache();
    std::optional<Response> hit;
    cache.visit(key, [&](const TranspiledEntry& entry) {
        if (entry.last_write_time == info->last_write_time)
            hit = make_response(http::status::ok, javascript_type, *entry.javascript);
    });
    if (hit) return std::move(*hit);

    auto javascript = transpile_file(path, root);
    if (!javascript)
        return failure(http::status::internal_server_error,
                       "Transpilation error for " + path_text(path) + ": " + javascript.error());
    auto text = std::make_shared<const std::string>(std::move(*javascript));
    cache.insert_or_assign(std::move(key), TranspiledEntry{info->last_write_time, text});
    return make_response(http::status::ok, javascript_type, *text);
}

net::awaitable<Response> serve_javascript(fs::path path) {
    auto read = [&path] { return platform::read_file(path); };
    auto bytes = co_await run_blocking(std::move(read));
    if (!bytes)
        co_return failure(http::status::internal_server_error,
                          "Erreur de lecture " + path_text(path) + ": " + bytes.error().text());
    co_return make_response(http::status::ok, javascript_type, std::move(*bytes));
}

} // namespace

net::awaitable<std::optional<Response>> ts_transpile_middleware(const AppState& state,
                                                                const Request& request) {
    const std::string_view path = request_path(request.target());
    const fs::path root = state.code_folder->get();
    const std::string relative(path.substr(std::min(path.find_first_not_of('/'), path.size())));

    // A module named without its extension: the .ts file, else the .js file.
    if (path != "/" && !extension(last_part(path))) {
        auto ts = safe_relative_path(root, relative + ".ts");
        if (!ts) co_return std::nullopt;
        if (has_metadata(*ts)) co_return serve_transpiled(*ts, root);
        auto js = safe_relative_path(root, relative + ".js");
        if (!js) co_return std::nullopt;
        if (has_metadata(*js)) co_return co_await serve_javascript(std::move(*js));
    }

    // A .ts file, or a .js file with a .ts file beside it.
    auto full = safe_relative_path(root, relative);
    if (!full || *full == root) co_return std::nullopt;
    std::string_view name = last_part(full->native());
    auto ext = extension(name);
    if (ext == "ts") {
        if (has_metadata(*full)) co_return serve_transpiled(*full, root);
    } else if (ext == "js") {
        fs::path ts = full->parent_path() / name.substr(0, name.size() - 2);
        ts += "ts";
        if (has_metadata(ts)) co_return serve_transpiled(ts, root);
    }
    co_return std::nullopt;
}

} // namespace vantorelle
