#include "api/explorer.hpp"

#include "api/folder_paths.hpp"
#include "api/handlers.hpp"
#include "core/runtime.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

namespace vantorelle::api {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using Answer = std::pair<http::status, json::value>;

Answer error_answer(http::status status, std::string message) {
    json::object reply;
    reply.emplace("type", "error");
    reply.emplace("message", std::move(message));
    return {status, std::move(reply)};
}

// The components of a path, as the parent rule counts them: a leading "/" stands for the root,
// empty and "." parts do not count, except a leading "." of a relative path (the base it names).
struct Components {
    bool absolute = false;
    std::vector<std::string_view> parts;
};

Components components(const std::string& text) {
    Components result{.absolute = text.starts_with('/'), .parts = {}};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string_view part(text.data() + start, end - start);
        const bool leading_dot = start == 0 && !result.absolute && part == ".";
        if (!part.empty() && (part != "." || leading_dot)) result.parts.push_back(part);
        start = end + 1;
    }
    return result;
}

// The path without its last component (a final ".." is one); nothing when only the root, or
// nothing at all, is left to remove.
std::optional<fs::path> parent_of(const fs::path& path) {
    Components c = components(path.native());
    if (c.parts.empty()) return std::nullopt;
    c.parts.pop_back();
    std::string parent = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        if (i != 0) parent += '/';
        parent += c.parts[i];
    }
    return fs::path(std::move(parent));
}

// The name of a file: the path's last component, or the whole path when that is ".." or absent.
std::string file_name_of(const fs::path& path, const std::string& path_display) {
    Components c = components(path.native());
    if (c.parts.empty() || c.parts.back() == "..") return path_display;
    return utf8_lossy(c.parts.back());
}

json::value parent_value(const fs::path& resolved) {
    auto parent = parent_of(resolved);
    if (!parent) return nullptr;
    return json::string(canonical_display(*parent));
}

Answer list_folder(const fs::path& resolved) {
    std::error_code error;
    fs::directory_iterator entry(resolved, error);
    if (error)
        return error_answer(http::status::internal_server_error,
                            "Erreur lecture répertoire: " + platform::error_text(error.value()));
    // An entry that is not a link has the canonical path of its folder joined with its name, and
    // the listing already says which entries are links: only those (and all of them when the
    // folder has no canonical path) pay for a canonicalisation of their own.
    const auto folder = platform::canonical_path(resolved);
    std::vector<ExplorerElement> elements;
    // A failure to read the next entry ends the listing; what was read is answered.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path& path = entry->path();
        std::error_code unknown;
        const bool plain = folder && !entry->is_symlink(unknown) && !unknown;
        elements.push_back(
            {utf8_lossy(path.filename().native()),
             plain ? strip_verbatim_prefix(*folder / path.filename()) : canonical_display(path)});
    }
    sort_by_name(elements);

    json::array content;
    content.reserve(elements.size());
    for (const ExplorerElement& element : elements)
        content.push_back(explorer_element_to_value(element));
    json::object reply;
    reply.emplace("type", "directory");
    reply.emplace("path",
                  folder ? strip_verbatim_prefix(*folder) : strip_verbatim_prefix(resolved));
    reply.emplace("parent", parent_value(resolved));
    reply.emplace("content", std::move(content));
    return {http::status::ok, std::move(reply)};
}

// Everything after the current directory is known: metadata, canonical paths and the listing,
// one call after another on the calling thread.
Answer explore_resolved(const fs::path& resolved) {
    auto info = platform::file_info(resolved);
    if (!info) return error_answer(http::status::not_found, "Introuvable: " + info.error().text());
    if (info->is_directory) return list_folder(resolved);
    if (!info->is_file)
        return error_answer(http::status::bad_request, "Type de ressource non supporté");
    std::string path = canonical_display(resolved);
    std::string name = file_name_of(resolved, path);
    json::object reply;
    reply.emplace("type", "file");
    reply.emplace("path", std::move(path));
    reply.emplace("name", std::move(name));
    reply.emplace("parent", parent_value(resolved));
    return {http::status::ok, std::move(reply)};
}

} // namespace

net::awaitable<Answer> explore_path(const AppState&, std::string_view path) {
    const fs::path resolved = resolve_request_path(trim_white_space(path));
    // One hop to the blocking pool for the whole answer: a listing canonicalises every entry,
    // and a hop per entry would cost more than the calls themselves.
    auto explore = [&resolved] { return explore_resolved(resolved); };
    co_return co_await run_blocking(std::move(explore));
}

std::string canonical_display(const fs::path& path) {
    auto canonical = platform::canonical_path(path);
    return strip_verbatim_prefix(canonical ? *canonical : path);
}

std::string strip_verbatim_prefix(const fs::path& path) {
    std::string text = path_text(path);
    constexpr std::string_view unc = "\\\\?\\UNC\\";
    constexpr std::string_view verbatim = "\\\\?\\";
    if (text.starts_with(unc)) return "\\\\" + text.substr(unc.size());
    if (text.starts_with(verbatim)) return text.substr(verbatim.size());
    return text;
}

std::string lower_case_name(std::string_view name) {
    std::string lower;
    lower.reserve(name.size());
    icu::StringByteSink<std::string> sink(&lower);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the same mapping whatever the user's language.
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(name.data(), static_cast<int32_t>(name.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(name); // only for text longer than 2 GiB
    return lower;
}

bool compare_names_ignore_case(std::string_view a, std::string_view b) {
    return lower_case_name(a) < lower_case_name(b);
}

void sort_by_name(std::vector<ExplorerElement>& elements) {
    // Each name is lowered once, not once per comparison.
    struct Keyed {
        std::string key;
        ExplorerElement element;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(elements.size());
    for (ExplorerElement& element : elements)
        keyed.push_back({lower_case_name(element.name), std::move(element)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        elements[i] = std::move(keyed[i].element);
}

net::awaitable<Response> explorer_handler(const AppState& state, const Request&, ExplorerReq body) {
    auto [status, reply] = co_await explore_path(state, body.path);
    co_return make_response(status, "application/json", json::serialize(reply));
}

} // namespace vantorelle::api
