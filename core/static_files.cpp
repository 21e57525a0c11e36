#include "core/static_files.hpp"

#include "core/mime.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "src/startup.hpp"

namespace vantorelle {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view html_type = "text/html; charset=utf-8";

bool is_file(const fs::path& path) {
    auto info = platform::file_info(path);
    return info && info->is_file;
}

net::awaitable<bool> is_file_async(fs::path path) {
    auto probe = [path = std::move(path)] { return is_file(path); };
    co_return co_await run_blocking(std::move(probe));
}

Response not_found() {
    return make_response(http::status::not_found, "text/plain", "404 Not Found");
}

// Answers 200 with the whole file, or 500 with the read error (also printed).
net::awaitable<Response> send_file(fs::path path, std::string_view content_type) {
    auto read = [&path] { return platform::read_file(path); };
    auto bytes = co_await run_blocking(std::move(read));
    if (!bytes) {
        std::string message = "Erreur de lecture " + path_text(path) + ": " + bytes.error().text();
        platform::print_err("❌ " + message);
        co_return make_response(http::status::internal_server_error, "text/plain",
                                std::move(message));
    }
    co_return make_response(http::status::ok, content_type, std::move(*bytes));
}

} // namespace

std::string module_shell_page(std::string_view title, std::string_view entry) {
    std::string page = "<!doctype html>\n<meta charset=\"utf-8\">\n<title>";
    page += title;
    page += "</title>\n<body>\n<script type=\"module\" src=\"/";
    page += entry;
    page += "\"></script>\n</body>\n";
    return page;
}

net::awaitable<Response> static_handler(const AppState& state, std::string_view target) {
    const fs::path root = state.code_folder->get();
    const std::string_view path = request_path(target);

    if (path == "/") {
        if (fs::path index = root / "index.html"; is_file(index))
            co_return co_await send_file(std::move(index), html_type);
        for (std::string_view entry : {"index.ts", "index.js"}) {
            if (co_await is_file_async(root / entry))
                co_return make_response(http::status::ok, html_type,
                                        module_shell_page(app_display_name(), entry));
        }
        co_return not_found();
    }

    std::size_t first = path.find_first_not_of('/');
    std::string_view relative = first == std::string_view::npos ? "" : path.substr(first);
    auto full = safe_relative_path(root, relative);
    if (!full) co_return not_found();
    if (is_file(*full)) {
        std::string_view type = mime_type_for_file_name(path_text(full->filename()));
        co_return co_await send_file(std::move(*full), type);
    }
    if (fs::path index = root / "index.html"; is_file(index))
        co_return co_await send_file(std::move(index), html_type);
    co_return not_found();
}

} // namespace vantorelle
