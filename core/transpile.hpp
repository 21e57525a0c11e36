// The transpile step behind the TypeScript middleware: one file in, the JavaScript that the
// server sends out (with its inline source map), or the text of what went wrong.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vantorelle {

// Reads `path` whole as UTF-8 and, for a .ts, .mts or .cts file (declaration forms included),
// returns its JavaScript; any other file comes back unchanged. Decorators take TypeScript's
// legacy form when the nearest tsconfig.json from the file's folder up to `code_folder` says
// "experimentalDecorators": true (a file outside `code_folder` looks in its own folder only).
// Runs synchronously on the calling thread; safe to call from many threads at once.
std::expected<std::string, std::string>
transpile_file(const std::filesystem::path& path, const std::filesystem::path& code_folder = {});

// Whether the tsconfig.json that governs `path` asks for legacy decorators (see above). A
// tsconfig.json that cannot be read or parsed counts as one that does not.
bool uses_legacy_decorators(const std::filesystem::path& path,
                            const std::filesystem::path& code_folder);

// The file URL a transpiled module names as its source: "file://" and the absolute path,
// percent-encoded as a URL parser writes it back. Empty when the path is not valid text.
std::string file_url(const std::filesystem::path& path);

} // namespace vantorelle
