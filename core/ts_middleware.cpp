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
        std::size_t start = path.size();
        while (start > 0 && !is_separator(path[start - 1]))
            --start;
        std::string_view part = path.substr(start);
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
std::optional<platform::FileInfo> regular_file(const std::string& path) {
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

} // namespace

std::optional<ModuleFile> find_module(const AppState& state, const Request& request) {
    using enum ModuleFile::Kind;
    const std::string_view path = request_path(request.target());
    // Most requests name a file of another kind, which the request's own last part tells before
    // any path is built: it is the last part of the joined path, or the join refuses.
    if (auto ext = extension(last_part(path)); ext && *ext != "ts" && *ext != "js")
        return std::nullopt;
    const fs::path& root = state.code_folder->current();
    const std::string_view relative =
        path.substr(std::min(path.find_first_not_of('/'), path.size()));
    auto module = [&root](ModuleFile::Kind kind, std::string&& file, platform::FileInfo info) {
        return ModuleFile{kind, std::move(file), info, root.native()};
    };

    // A module named without its extension: the .ts file, else the .js file.
    if (path != "/" && !extension(last_part(path))) {
        auto ts = safe_join(root.native(), std::string(relative) + ".ts");
        if (!ts) return std::nullopt;
        if (auto info = regular_file(*ts)) return module(TypeScript, std::move(*ts), *info);
        auto js = safe_join(root.native(), std::string(relative) + ".js");
        if (!js) return std::nullopt;
        if (auto info = regular_file(*js)) return module(JavaScript, std::move(*js), *info);
    }

    // A .ts file, or a .js file with a .ts file beside it. The joined path ends with the name
    // that the request's last part gave (no separator or "." part after it).
    auto full = safe_join(root.native(), relative);
    if (!full || *full == root.native()) return std::nullopt;
    auto ext = extension(last_part(*full));
    if (ext == "js")
        full->replace(full->size() - 2, 2, "ts");
    else if (ext != "ts")
        return std::nullopt;
    if (auto info = regular_file(*full)) return module(TypeScript, std::move(*full), *info);
    return std::nullopt;
}

net::awaitable<Response> serve_module(ModuleFile module) {
    if (module.kind == ModuleFile::Kind::JavaScript) {
        auto read = [&module] { return platform::read_file(module.path); };
        auto bytes = co_await run_blocking(std::move(read));
        if (!bytes)
            co_return failure(http::status::internal_server_error,
                              "Erreur de lecture " + path_text(fs::path(module.path)) + ": " +
                                  bytes.error().text());
        co_return make_response(http::status::ok, javascript_type, std::move(*bytes));
    }

    TranspileKey key(module.path);
    TranspileCache& cache = transpile_cache();
    std::optional<Response> hit;
    cache.visit(key, [&](const TranspiledEntry& entry) {
        if (entry.last_write_time == module.info.last_write_time)
            hit = make_response(http::status::ok, javascript_type, *entry.javascript);
    });
    if (hit) co_return std::move(*hit);

    const fs::path path(std::move(module.path));
    auto transpile = [&path, &module] { return transpile_file(path, fs::path(module.code_folder)); };
    std::expected<std::string, std::string> javascript;
    if (module.info.size <= inline_transpile_limit)
        javascript = transpile();
    else
        javascript = co_await run_blocking(transpile);
    if (!javascript)
        co_return failure(http::status::internal_server_error,
                          "Transpilation error for " + path_text(path) + ": " + javascript.error());
    auto text = std::make_shared<const std::string>(std::move(*javascript));
    cache.insert_or_assign(std::move(key), TranspiledEntry{module.info.last_write_time, text});
    co_return make_response(http::status::ok, javascript_type, *text);
}

} // namespace vantorelle
