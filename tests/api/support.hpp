// Helpers of the control-route tests: a running server over a temporary folder, requests sent
// by a real HTTP client, and a change of the process's current directory for one test.
#pragma once

#include "tests/src/support.hpp"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace vantorelle::test {

// POSTs `body` to `target` on a new connection and returns the answer.
inline ClientResponse post(const TestServer& server, std::string target, std::string body = {},
                           std::optional<std::string> content_type = std::nullopt) {
    Client client(server.port());
    client.send(request_to(server, http::verb::post, std::move(target), std::move(body),
                           std::move(content_type)));
    return client.read();
}

inline ClientResponse post_json(const TestServer& server, std::string target, std::string body) {
    return post(server, std::move(target), std::move(body), "application/json");
}

// A JSON string literal of `text` (a string or a path).
template <typename Text>
std::string json_string(const Text& text) {
    std::string_view chars;
    if constexpr (std::is_same_v<Text, fs::path>)
        chars = text.native();
    else
        chars = text;
    std::string out = "\"";
    for (char c : chars) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// Makes `folder` the process's current directory until the object goes.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentDirectory() { fs::current_path(previous_); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    fs::path previous_;
};

} // namespace vantorelle::test
