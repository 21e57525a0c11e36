#include "core/static_files.hpp"

#include "core/mime.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "platform/console.hpp"
#include "platform/executable_name.hpp"
#include "platform/input_file.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace vantorelle {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view html_type = "text/html; charset=utf-8";

// A file is a regular file whose metadata (links followed) can be read.
bool is_file(const std::string& path) {
    auto info = platform::file_info(path);
    return info && info->is_file;
}

net::awaitable<bool> is_file_async(std::string path) {
    auto probe = [path = std::move(path)] { return is_file(path); };
    co_return co_await run_blocking(std::move(probe));
}

// Files up to this size are read into the answer on the connection's own thread: a read of a few
// kilobytes from the page cache costs less than handing it to another thread and back. Larger
// files go out straight from the open file (the server sends them with sendfile), never copied
// through the program; like the read, that takes the bytes the file holds when it is sent.
constexpr std::uint64_t in_memory_limit = 64 * 1024;

Response not_found() {
    return make_response(http::status::not_found, "text/plain", "404 Not Found");
}

Response read_failure(const std::string& path, const platform::SysError& error) {
    std::string message = "Erreur de lecture " + path_text(fs::path(path)) + ": " + error.text();
    platform::print_err("❌ " + message);
    return make_response(http::status::internal_server_error, "text/plain", std::move(message));
}

// The answer for `path` when it is a file: 200 with its bytes, or 500 when it cannot be read;
// nullopt when it is no file. The file is opened once and asked what it is, one walk of the path
// where a test and a read would take two; a small file asked for again is read through the
// descriptor its thread kept (one stat and one read).
std::optional<Response> file_answer(const std::string& path, std::string_view content_type) {
    auto opened = platform::open_or_read(path, in_memory_limit);
    if (!opened) {
        // Not opened: a missing path falls through, a file that exists but cannot be opened
        // (access denied) is a read failure.
        if (!is_file(path)) return std::nullopt;
        return read_failure(path, opened.error());
    }
    Response response{http::status::ok, 11};
    if (auto* bytes = std::get_if<std::string>(&*opened)) {
        response.body() = std::move(*bytes);
    } else {
        auto& file = std::get<platform::InputFile>(*opened);
        if (!file.is_regular()) return std::nullopt;
        response.body().file = std::make_shared<const platform::InputFile>(std::move(file));
    }
    response.set(http::field::content_type, content_type);
    return response;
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

std::optional<Response> static_answer(const AppState& state, std::string_view target) {
    const std::string& root = state.code_folder->current().native();
    const std::string_view path = request_path(target);
    auto index_html = [&root] { return file_answer(*safe_join(root, "index.html"), html_type); };

    if (path == "/") return index_html(); // else the module page
    std::size_t first = path.find_first_not_of('/');
    std::string_view relative = first == std::string_view::npos ? "" : path.substr(first);
    auto full = safe_join(root, relative);
    if (!full) return not_found();
    const std::string_view name = std::string_view(*full).substr(full->rfind('/') + 1);
    if (auto answer = file_answer(*full, mime_type_for_file_name(name))) return answer;
    if (auto answer = index_html()) return answer;
    return not_found();
}

net::awaitable<Response> module_page(const AppState& state) {
    const std::shared_ptr<const fs::path> root = state.code_folder->share();
    for (std::string_view entry : {"index.ts", "index.js"}) {
        if (co_await is_file_async(*safe_join(root->native(), entry)))
            co_return make_response(http::status::ok, html_type,
                                    module_shell_page(platform::app_display_name(), entry));
    }
    co_return not_found();
}

net::awaitable<Response> static_handler(const AppState& state, std::string_view target) {
    if (auto answer = static_answer(state, target)) co_return std::move(*answer);
    co_return co_await module_page(state);
}

} // namespace vantorelle
