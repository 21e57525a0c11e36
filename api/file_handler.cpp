// /api/file/*file: reads (empty body) or writes (any other body) one file below the server's
// folder for file requests. Answers are the file's bytes, a FileWriteReply, or one plain-text
// sentence.
#include "api/handlers.hpp"
#include "core/http.hpp"
#include "core/mime.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "platform/replacement_file.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace vantorelle::api {

namespace {

namespace fs = std::filesystem;

Response sentence(http::status status, std::string text) {
    return make_response(status, "text/plain", std::move(text));
}

// Binary mode is asked for with exactly "application/octet-stream" (ASCII case ignored, blanks
// around it allowed, no parameters). A value with bytes outside tab and 0x20-0x7E counts as none.
bool is_binary_body(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    std::string_view value = *content_type;
    for (char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    return equals_ignoring_case(value, "application/octet-stream");
}

// Files up to this size are read on the connection's own thread, as the static files are: the
// hop to the blocking pool and back costs more than reading a few kilobytes. A file that gives
// no size (the kernel's own files) may hold any amount, and goes to the pool too.
constexpr std::uint64_t inline_read_limit = 64 * 1024;

// The most that a read holds in memory: as much as a write may bring.
constexpr std::uint64_t max_file_read = max_file_body;

Response read_answer(const fs::path& full, std::expected<std::string, platform::SysError> bytes) {
    if (!bytes)
        return sentence(http::status::internal_server_error,
                        "Erreur de lecture " + path_text(full) + ": " + bytes.error().text());
    return make_response(http::status::ok, mime_type_for_file_name(path_text(full.filename())),
                         std::move(*bytes));
}

net::awaitable<Response> read_file(const fs::path& full) {
    auto info = platform::file_info(full);
    if (!info || !info->is_file) co_return sentence(http::status::not_found, "Fichier introuvable");
    auto read = [&full] { return platform::read_file(full, max_file_read); };
    if (info->size > 0 && info->size <= inline_read_limit) co_return read_answer(full, read());
    auto bytes = co_await run_blocking(std::move(read));
    co_return read_answer(full, std::move(bytes));
}

// Creates the missing folders, checks a text body and writes the file; blocking.
Response write_answer(const fs::path& full, std::string_view body, bool binary,
                      std::string_view capture) {
    // A path that is only a root has no folder to create.
    if (full.has_relative_path()) {
        if (auto made = platform::create_directories(full.parent_path()); !made)
            return sentence(http::status::internal_server_error,
                            "Impossible de créer le dossier: " + made.error().text());
    }
    // Checked after the folders are made: a refused body leaves them behind.
    if (!binary) {
        auto fault = find_utf8_fault(body);
        // A body cut short inside a sequence that is valid so far is written as it came.
        if (fault && fault->length)
            return sentence(http::status::bad_request,
                            "Corps non UTF-8 en mode texte: invalid utf-8 sequence of " +
                                std::to_string(*fault->length) + " bytes from index " +
                                std::to_string(fault->index));
    }
    if (auto written = platform::replace_file(full, body); !written)
        return sentence(http::status::internal_server_error,
                        "Échec écriture " + path_text(full) + ": " + written.error().text());
    FileWriteReply reply{
        .ok = true, .message = "Fichier écrit: " + path_text(full), .path = std::string(capture)};
    return make_response(http::status::ok, "application/json", serialize_file_write_reply(reply));
}

} // namespace

Response file_body_unreadable(const Request&, std::string_view reason) {
    return sentence(http::status::bad_request, "Erreur lecture flux: " + std::string(reason));
}

net::awaitable<Response> file_handler(const AppState& state, const Request& request,
                                      std::string_view file) {
    // The server has read the whole body before the handler runs.
    const std::string& body = request.message.body();
    const bool binary = !body.empty() && is_binary_body(request.content_type());
    const auto full = safe_relative_path(state.files_folder->get(), file);
    if (!full) co_return sentence(http::status::bad_request, "Chemin invalide");
    if (body.empty()) co_return co_await read_file(*full);

    auto write = [&] { return write_answer(*full, body, binary, file); };
    co_return co_await run_blocking(std::move(write));
}

} // namespace vantorelle::api
