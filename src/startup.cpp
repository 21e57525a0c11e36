#include "src/startup.hpp"

#include "api/embed_format.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "pages/pages.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"

#include <cstdlib>

namespace vantorelle {

namespace {

namespace fs = std::filesystem;

// `path` without trailing separators (a lone root keeps its own).
fs::path trimmed(const fs::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == fs::path::preferred_separator)
        text.remove_suffix(1);
    return fs::path(text);
}

// The last part of `path` when it is a plain name: not a root, ".", "..", or nothing.
std::optional<fs::path> file_name(const fs::path& path) {
    fs::path name = trimmed(path).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Whether `relative`, a path below the base folder, lies in its executable folder.
bool in_executable_folder(const fs::path& relative) {
    return !relative.empty() && *relative.begin() == "executable";
}

} // namespace

fs::path base_folder_for(const fs::path& executable) {
    const fs::path path = trimmed(executable);
    const bool has_parent = !path.empty() && path != path.root_path();
    const fs::path folder = has_parent ? path.parent_path() : fs::path(".");
    const auto name = file_name(path);
    fs::path stem = name ? name->stem() : fs::path();
    if (stem.empty() || !is_valid_utf8(stem.native())) return folder / "app";
    // Programs here seldom have an extension, and a stem that is the whole file name would
    // name the program itself: such a folder takes a suffix instead.
    if (stem == *name) stem += "_data";
    return folder / stem;
}

std::string app_display_name(const fs::path& executable) {
    const auto name = file_name(executable);
    return name ? path_text(*name) : "App";
}

std::string app_display_name() {
    const auto executable = platform::current_executable_path();
    return executable ? app_display_name(*executable) : "App";
}

fs::path prepare_base_folder(const fs::path& executable) {
    const fs::path base = base_folder_for(executable);
    if (auto made = platform::create_directories(base); !made)
        platform::print_err("❌ Impossible de créer le dossier " + path_text(base) + " : " +
                            made.error().text());
    platform::print_out("📂 Répertoire (base) : " + path_text(base));
    const fs::path code = base / "code";
    if (!platform::create_directories(code))
        platform::print_err("❌ Impossible de créer " + path_text(code));
    return base;
}

void write_default_pages(const fs::path& code_folder) {
    // Each page is written even when the other failed; neither failure is reported.
    (void)platform::write_file(code_folder / "index.html", pages::index_html());
    (void)platform::write_file(code_folder / "explorer.html", pages::explorer_html());
}

std::optional<EmbeddedArchive> find_embedded_archive(const fs::path& executable) {
    auto file = platform::read_file(executable);
    if (!file) return std::nullopt;
    const auto archive = api::archive_after_marker(*file);
    if (!archive) return std::nullopt;
    const auto offset = static_cast<std::size_t>(archive->data() - file->data());
    return EmbeddedArchive{.file = std::move(*file), .offset = offset};
}

bool extract_embedded_archive(const fs::path& base_folder, std::string_view archive) {
    if (!platform::create_directories(base_folder)) return false;
    const auto reader = api::ZipReader::open(archive);
    if (!reader) {
        platform::print_err("❌ ZIP invalide : " + reader.error());
        return false;
    }
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
        auto entry = reader->open_entry(i);
        if (!entry) return false;
        const std::string& name = reader->entries()[i].name;
        const auto output = safe_relative_path(base_folder, name);
        if (!output) {
            platform::print_err("⚠️  Chemin suspect ignoré: " + name);
            continue;
        }
        // A folder entry names no file to create.
        if (name.ends_with('/') || name.ends_with('\\')) return false;
        if (!platform::create_directories(output->parent_path())) return false;
        auto file = platform::OutputFile::create(*output);
        if (!file) return false;
        // The archive records every entry as rw-r--r--, but what lies in the executable folder
        // is there to be run.
        if (in_executable_folder(output->lexically_relative(base_folder)) &&
            !file->make_executable())
            return false;
        // A failing copy leaves what was written so far.
        const auto copied =
            entry->read([&](std::string_view piece) { return file->write(piece).has_value(); });
        if (!copied || !file->close()) return false;
    }
    return true;
}

bool embedding_at_start(const fs::path& base_folder, const fs::path& executable) {
    const fs::path code_folder = base_folder / "code";
    // Any entry named index.html, a folder too, makes this a later start.
    if (platform::file_info(code_folder / "index.html")) {
        const auto archive = find_embedded_archive(executable);
        return archive && api::ZipReader::open(archive->bytes()).has_value();
    }
    write_default_pages(code_folder);
    const auto archive = find_embedded_archive(executable);
    return archive && extract_embedded_archive(base_folder, archive->bytes());
}

AppState main_app_state(const fs::path& base_folder, fs::path files_folder) {
    fs::path code_folder = base_folder / "code";
    fs::path executable_folder =
        (code_folder.has_parent_path() ? code_folder.parent_path() : code_folder) / "executable";
    return AppState::make(std::move(code_folder), std::move(executable_folder),
                          std::move(files_folder), std::make_shared<ChildServerRegistry>());
}

StartupResult start_up() {
    const auto executable = platform::current_executable_path();
    const fs::path base_folder = prepare_base_folder(executable ? *executable : fs::path("."));

    // The file is read through a second lookup; without it the program cannot go on.
    const auto to_read = platform::current_executable_path();
    if (!to_read) {
        platform::print_err("exe: " + to_read.error().text());
        std::exit(EXIT_FAILURE);
    }
    const bool has_embedding = embedding_at_start(base_folder, *to_read);

    auto files_folder = platform::current_directory();
    return StartupResult{
        .state = main_app_state(base_folder, files_folder ? *files_folder : fs::path(".")),
        .has_embedding = has_embedding,
    };
}

} // namespace vantorelle
