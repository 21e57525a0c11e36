/*
 * Turns one source file into the JavaScript served for it. transpile_file reads the file and
 * checks that it is UTF-8, and returns any file without a TypeScript name unchanged. Otherwise it
 * builds the file URL named as the source and asks whether legacy decorators apply, then calls
 * tsstrip. file_url splits the query and the fragment off the path, folds "." and ".." segments,
 * and percent-encodes each part with its own set. uses_legacy_decorators walks up from the file's
 * folder to the nearest tsconfig.json and stays inside the code folder.
 */
#include "core/transpile.hpp"

#include "platform/system.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <tsstrip/tsstrip.hpp>
#include <vector>

namespace vantorelle {
namespace {

bool is_typescript_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    // Only ASCII letters are lowered, so "Main.TS" counts as TypeScript.
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // types.d.ts and friends are TypeScript too (declaration files).
    return ext == "ts" || ext == "mts" || ext == "cts";
}

// Percent-encodes one byte of a URL part when `keep` does not accept it.
template <typename Keep>
void append_encoded(std::string& out, std::string_view part, Keep keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        // Controls, space, DEL and every byte from 0x80 up are encoded whatever `keep` says: a
        // space becomes "%20".
        if (c >= 0x80 || c < 0x21 || c == 0x7F || !keep(ch)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

} // namespace

std::string file_url(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (!is_valid_utf8(native)) return {};
    // What a URL parser makes of "file:///" + path: "\" separates like "/", "." and ".."
    // segments fold away, "?" starts the query and "#" the fragment.
    std::string_view rest = native;
    std::string_view fragment, query;
    bool has_fragment = false, has_query = false;
    // The fragment is cut first, so a '?' after a '#' stays in it: "a#b?c" has fragment "b?c" and
    // no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        has_fragment = true;
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        has_query = true;
    }
    std::vector<std::string> segments;
    std::size_t begin = 0;
    bool trailing_slash = false;
    // With "<=", the empty segment after a trailing separator is visited too; begin passing the
    // end stops the loop.
    while (begin <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view seg = rest.substr(begin, end - begin);
        const bool last = end == rest.size();
        // A final "." or ".." sets trailing_slash, so the URL keeps its closing '/'.
        if (seg == "." || seg == "%2e" || seg == "%2E") {
            trailing_slash = last;
        } else if (seg == ".." || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e" ||
                   seg == ".%2E" || seg == "%2E." || seg == "%2E%2E") {
            // A ".." with nothing left to pop stays at the root instead of failing.
            if (!segments.empty()) segments.pop_back();
            trailing_slash = last;
        } else if (!(seg.empty() && begin == 0)) {
            segments.emplace_back(seg);
            trailing_slash = false;
        }
        begin = end + 1;
    }
    std::string url = "file://";
    for (const auto& seg : segments) {
        url += '/';
        append_encoded(url, seg, [](char c) {
            return c != '"' && c != '<' && c != '>' && c != '`' && c != '{' && c != '}' &&
                   c != '^' && c != '|';
        });
    }
    if (segments.empty() || trailing_slash) url += '/';
    if (has_query) {
        url += '?';
        append_encoded(url, query,
                       [](char c) { return c != '"' && c != '<' && c != '>' && c != '\''; });
    }
    if (has_fragment) {
        url += '#';
        append_encoded(url, fragment,
                       [](char c) { return c != '"' && c != '<' && c != '>' && c != '`'; });
    }
    return url;
}

bool uses_legacy_decorators(const std::filesystem::path& path,
                            const std::filesystem::path& code_folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::absolute(code_folder, ec).lexically_normal();
    fs::path dir = fs::absolute(path, ec).lexically_normal().parent_path();
    auto within_root = [&root](const fs::path& p) {
        auto [r, d] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
        // Root's parts are a prefix of p, or all but a final empty part. Root "/w/" ends in an
        // empty part, so "/w" still counts as inside.
        return r == root.end() || (r->empty() && std::next(r) == root.end());
    };
    // A file outside the code folder, or one checked with no code folder, looks in its own folder
    // only: the loop returns after the first read.
    const bool inside = !code_folder.empty() && within_root(dir);
    for (;;) {
        auto config = platform::read_file(dir / "tsconfig.json");
        if (config) {
            // tsconfig.json is JSON with comments and trailing commas.
            boost::json::parse_options options;
            options.allow_comments = true;
            options.allow_trailing_commas = true;
            std::error_code parse_error;
            const auto value = boost::json::parse(*config, parse_error, {}, options);
            // The nearest tsconfig.json decides alone: a parse error or a missing flag gives
            // false, and folders further up are never read.
            if (parse_error) return false;
            const auto* flag = value.find_pointer("/compilerOptions/experimentalDecorators", ec);
            return flag && flag->is_bool() && flag->get_bool();
        }
        // The walk also ends at the file system's root, whose parent_path is itself.
        if (!inside || dir == root || dir == dir.parent_path()) return false;
        dir = dir.parent_path();
        if (!within_root(dir)) return false;
    }
}

std::expected<std::string, std::string> transpile_file(const std::filesystem::path& path,
                                                       const std::filesystem::path& code_folder) {
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(bytes.error().text());
    // Every file must be UTF-8, even one that is passed on unchanged.
    if (!is_valid_utf8(*bytes))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (!is_typescript_name(path)) return std::move(*bytes);
    const std::string url = file_url(path);
    if (url.empty()) return std::unexpected(std::string("URL invalide"));
    tsstrip::Options options;
    options.source_url = url;
    if (uses_legacy_decorators(path, code_folder)) options.decorators = tsstrip::Decorators::Legacy;
    auto js = tsstrip::transpile(*bytes, options);
    if (!js) return std::unexpected(js.error().text());
    return std::move(*js);
}

} // namespace vantorelle
