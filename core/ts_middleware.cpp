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

// Only regular files (links followed) are modules: a FIFO would block the connection's thread
// until someone writes to it, and a device such as /dev/zero never ends. Anything else is
// passed on, as the static handler passes it on.
std::optional<platform::FileInfo> regular_file(const fs::path& path) {
    auto info = platform::file_info(path);
    if (!info || !info->is_file) return std::nullopt;
    return *info;
}

// Modules up to this size are read and transpiled on the connection's own thread, as the
// static handler reads its files; larger ones go to the blocking pool so that the connections
// sharing that thread do not wait for them.
constexpr std::uint64_t inline_transpile_limit = 64 * 1024;

Response failure(http::status status, std::string text) {
    platform::print_err("❌ " + text);
    return make_response(status, "text/plain", std::move(text));
}

// `info`: the metadata of `path` that found it to be a module.
net::awaitable<Response> serve_transpiled(fs::path path, fs::path root, platform::FileInfo info) {
    TranspileKey key(path);
    TranspileCache& cache = transpile_cache();
    std::optional<Response> hit;
    cache.visit(key, [&](const TranspiledEntry& entry) {
        if (entry.last_write_time == info.last_write_time)
            hit = make_response(http::status::ok, javascript_type, *entry.javascript);
    });
    if (hit) co_return std::move(*hit);

    auto transpile = [&path, &root] { return transpile_file(path, root); };
    std::expected<std::string, std::string> javascript;
    if (info.size <= inline_transpile_limit)
        javascript = transpile();
    else
        javascript = co_await run_blocking(transpile);
    if (!javascript)
        co_return failure(http::status::internal_server_error,
                          "Transpilation error for " + path_text(path) + ": " + javascript.error());
    auto text = std::make_shared<const std::string>(std::move(*javascript));
    cache.insert_or_assign(std::move(key), TranspiledEntry{info.last_write_time, text});
    co_return make_response(http::status::ok, javascript_type, *text);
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
        if (auto info = regular_file(*ts))
            co_return co_await serve_transpiled(std::move(*ts), root, *info);
        auto js = safe_relative_path(root, relative + ".js");
        if (!js) co_return std::nullopt;
        if (regular_file(*js)) co_return co_await serve_javascript(std::move(*js));
    }

    // A .ts file, or a .js file with a .ts file beside it.
    auto full = safe_relative_path(root, relative);
    if (!full || *full == root) co_return std::nullopt;
    std::string_view name = last_part(full->native());
    auto ext = extension(name);
    if (ext == "ts") {
        if (auto info = regular_file(*full))
            co_return co_await serve_transpiled(std::move(*full), root, *info);
    } else if (ext == "js") {
        fs::path ts = full->parent_path() / name.substr(0, name.size() - 2);
        ts += "ts";
        if (auto info = regular_file(ts))
            co_return co_await serve_transpiled(std::move(ts), root, *info);
    }
    co_return std::nullopt;
}

} // namespace vantorelle
