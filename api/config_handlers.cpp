// /api/get-config, /api/useConfig and /api/current-directory: the folders of the server that
// receives the request. Changes stay in memory and reach no other server, except that new code
// folders empty the process's one transpile cache.
#include "api/folder_paths.hpp"
#include "api/handlers.hpp"
#include "core/runtime.hpp"
#include "core/transpile_cache.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace vantorelle::api {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view json_type = "application/json";

// The canonical form of an existing path, or the path as it is when that fails.
fs::path canonical_or_same(const fs::path& path) {
    return platform::canonical_path(path).value_or(path);
}

Response message_reply(http::status status, std::string message) {
    return make_response(status, json_type,
                         serialize_message_reply({status == http::status::ok, std::move(message)}));
}

Response current_dir_reply(http::status status, std::string message, const fs::path& current) {
    return make_response(status, json_type,
                         serialize_current_dir_reply(
                             {status == http::status::ok, std::move(message), path_text(current)}));
}

} // namespace

net::awaitable<Response> get_config_handler(const AppState& state, const Request&,
                                            std::string_view) {
    // Three reads, each under its own lock: not one snapshot of the three.
    ConfigReply reply{.ok = true,
                      .code = path_text(state.code_folder->get()),
                      .executable = path_text(state.executable_folder->get()),
                      .file_base = path_text(state.files_folder->get())};
    co_return make_response(http::status::ok, json_type, serialize_config_reply(reply));
}

net::awaitable<Response> use_config_handler(const AppState& state, const Request&,
                                            UseConfigReq body) {
    const fs::path code(body.code);
    const fs::path executable(body.executable);
    // Both are tested before anything changes: a refused request leaves both folders and the
    // cache as they were.
    if (!platform::is_directory(code))
        co_return message_reply(http::status::bad_request, "folder n'est pas un dossier");
    if (!platform::is_directory(executable))
        co_return message_reply(http::status::bad_request, "executable n'est pas un dossier");

    // Each path is canonicalised under its folder's write lock, so that a request needing the
    // folder meanwhile waits for the new value rather than serving the old one. The locks are
    // plain blocking ones and are never held across a suspension: the whole store runs on the
    // blocking pool.
    auto store = [&] {
        state.code_folder->with_write_lock(
            [&](fs::path& value) { value = canonical_or_same(code); });
        state.executable_folder->with_write_lock(
            [&](fs::path& value) { value = canonical_or_same(executable); });
    };
    co_await run_blocking(std::move(store));
    // Only once both folders are stored: modules of the old folder must not be served again.
    transpile_cache().clear();
    co_return message_reply(http::status::ok, "Configuration appliquée (code + executable)");
}

net::awaitable<Response> current_directory_handler(const AppState& state, const Request&,
                                                   CurrentDirReq body) {
    // Relative to the process's current directory, never to the present files folder: the same
    // relative name sent twice selects the same folder twice.
    const fs::path target = resolve_request_path(trim_white_space(body.path));

    struct Probe {
        std::expected<platform::FileInfo, platform::SysError> info;
        fs::path canonical;
    };
    auto probe = [&target] {
        Probe result{platform::file_info(target), {}};
        if (result.info && result.info->is_directory) result.canonical = canonical_or_same(target);
        return result;
    };
    Probe found = co_await run_blocking(std::move(probe));
    if (!found.info)
        co_return current_dir_reply(http::status::not_found,
                                    "Introuvable: " + found.info.error().text(),
                                    state.files_folder->get());
    if (!found.info->is_directory)
        co_return current_dir_reply(http::status::bad_request,
                                    "Le chemin fourni n'est pas un dossier",
                                    state.files_folder->get());
    state.files_folder->set(found.canonical);
    co_return current_dir_reply(http::status::ok, "Répertoire courant des fichiers mis à jour",
                                found.canonical);
}

} // namespace vantorelle::api
