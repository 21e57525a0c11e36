#include "core/static_files.hpp"

#include "core/mime.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "platform/console.hpp"
#include "platform/executable_name.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace vantorelle {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view html_type = "text/html; charset=utf-8";

// A file is a regular file whose metadata (links followed) can be read.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    auto info = platform::file_info(path);
    if (!info || !info->is_file) return std::nullopt;
    return info->size;
}

net::awaitable<bool> is_file_async(fs::path path) {
    auto probe = [path = std::move(path)] { return regular_file_size(path).has_value(); };
    co_return co_await run_blocking(std::move(probe));
}

// Files up to this size are read on the connection's own thread: handing a read of a few
// kilobytes from the page cache to the blocking pool and back costs more than the read itself
// (it halved the requests per second of 1 KB files). Larger reads go to the blocking pool.
constexpr std::uint64_t inline_read_limit = 64 * 1024;

Response not_found() {
    return make_response(http::status::not_found, "text/plain", "404 Not Found");
}

// 200 with the file's bytes, or 500 with the read error (also printed).
Response file_answer(const fs::path& path, std::expected<std::string, platform::SysError> bytes,
                     std::string_view content_type) {
    if (!bytes) {
        std::string message = "Erreur de lecture " + path_text(path) + ": " + bytes.error().text();
        platform::print_err("❌ " + message);
        return make_response(http::status::internal_server_error, "text/plain", std::move(message));
    }
    return make_response(http::status::ok, content_type, std::move(*bytes));
}

// Answers with the whole file; `size` is its size when it was tested.
net::awaitable<Response> send_file(fs::path path, std::uint64_t size,
                                   std::string_view content_type) {
    auto read = [&path] { return platform::read_file(path); };
    if (size <= inline_read_limit) co_return file_answer(path, read(), content_type);
    auto bytes = co_await run_blocking(std::move(read));
    co_return file_answer(path, std::move(bytes), content_type);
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
        fs::path index = root / "index.html";
        if (auto size = regular_file_size(index))
            co_return co_await send_file(std::move(index), *size, html_type);
        for (std::string_view entry : {"index.ts", "index.js"}) {
            if (co_await is_file_async(root / entry))
                co_return make_response(http::status::ok, html_type,
                                        module_shell_page(platform::app_display_name(), entry));
        }
        co_return not_found();
    }

    std::size_t first = path.find_first_not_of('/');
    std::string_view relative = first == std::string_view::npos ? "" : path.substr(first);
    auto full = safe_relative_path(root, relative);
    if (!full) co_return not_found();
    if (auto size = regular_file_size(*full)) {
        std::string_view type = mime_type_for_file_name(path_text(full->filename()));
        co_return co_await send_file(std::move(*full), *size, type);
    }
    fs::path index = root / "index.html";
    if (auto size = regular_file_size(index))
        co_return co_await send_file(std::move(index), *size, html_type);
    co_return not_found();
}

} // namespace vantorelle
