// The program's start: the base folder beside the executable, the built-in pages, the archive
// that a packed copy carries behind its own bytes, and the main server's state. Runs on the
// main thread before any other thread exists.
#pragma once

#include "core/app_state.hpp"
#include "platform/mapped_file.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

// The folder beside `executable` named after its file stem ("app" when the stem is missing or
// not valid UTF-8, stem + "_data" when the name has no extension to drop); "." stands for the
// folder of a path without parent. Touches nothing.
std::filesystem::path base_folder_for(const std::filesystem::path& executable);

// Computes the base folder of `executable` (the running program's path, or "." when it cannot
// be had), creates it and its code folder, and prints the lines of those steps. Returns it.
std::filesystem::path prepare_base_folder(const std::filesystem::path& executable);

// Writes index.html and explorer.html into `code_folder`; failures are ignored.
void write_default_pages(const std::filesystem::path& code_folder);

// The bytes of an executable file after its last marker, read in place from the mapped file.
struct EmbeddedArchive {
    std::shared_ptr<const platform::MappedFile> file;
    std::string_view archive; // inside `file`

    std::string_view bytes() const { return archive; }
};

// Finds the bytes after the last marker of `executable`, searching it from its end; nothing
// when the file cannot be read or holds no marker.
std::optional<EmbeddedArchive> find_embedded_archive(const std::filesystem::path& executable);

// Unpacks `archive` under `base_folder`, in central-directory order; files under executable/
// are made runnable (rwxr-xr-x). Names refused as unsafe are skipped with a line on standard
// error; the first other failure stops it and is returned, with the file or entry it concerns.
std::expected<void, std::string> extract_embedded_archive(const std::filesystem::path& base_folder,
                                                          std::string_view archive);

// The first-start work over `base_folder`, whose code folder exists or failed to: without
// code/index.html, writes the built-in pages and unpacks the archive of `executable`; with it,
// only checks that the archive opens. Returns `has_embedding`.
bool embedding_at_start(const std::filesystem::path& base_folder,
                        const std::filesystem::path& executable);

// The main server's state: the code and executable folders of `base_folder`, `files_folder`
// for file requests, empty registries, no stop handle or port of its own.
AppState main_app_state(const std::filesystem::path& base_folder,
                        std::filesystem::path files_folder);

// A failure that ends the program: `main` writes `message` to standard error and exits with
// status 1.
struct StartupError {
    std::string message;
};

struct StartupResult {
    AppState state;
    // What `embedding_at_start` returns, once it has: see `start_up`.
    std::shared_future<bool> has_embedding;
};

// The start-up of the running process: the base folder, then the first-start work
// (`embedding_at_start`) on a thread of its own. That work reads and searches the program's
// whole file, so the window, which needs none of it, opens meanwhile; the main server waits for
// `has_embedding` before it serves the code folder. Fails with "exe: " and the error when the
// executable's path cannot be had for reading it.
std::expected<StartupResult, StartupError> start_up();

} // namespace vantorelle
