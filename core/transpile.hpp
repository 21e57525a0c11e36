// The transpile step behind the TypeScript middleware: one file in, the JavaScript that the
// server sends out (with its inline source map), or the text of what went wrong.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vantorelle {

// Reads `path` whole as UTF-8 and, for a .ts, .mts or .cts file (declaration forms included),
// returns its JavaScript; any other file comes back unchanged. Runs synchronously on the
// calling thread; safe to call from many threads at once.
std::expected<std::string, std::string> transpile_file(const std::filesystem::path& path);

// The file URL a transpiled module names as its source: "file://" and the absolute path,
// percent-encoded as a URL parser writes it back. Empty when the path is not valid text.
std::string file_url(const std::filesystem::path& path);

} // namespace vantorelle
