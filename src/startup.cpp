#include "src/startup.hpp"

#include "core/paths.hpp"
#include "embed/embed_format.hpp"
#include "pages/pages.hpp"
#include "platform/beneath.hpp"
#include "platform/console.hpp"
#include "platform/executable_name.hpp"
#include "platform/mapped_file.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

#include <cstdint>
#include <vector>

namespace vantorelle {

namespace fs = std::filesystem;

namespace {

// Why the entries cannot all fit on the file system of `base_folder`, or nothing. Their declared
// sizes are added up before anything is written, so that an archive too large for the disk
// leaves nothing behind; a file system that does not tell its free space lets them through.
std::optional<std::string> lacks_space(const fs::path& base_folder,
                                       const std::vector<embed::ZipEntry>& entries) {
    std::uint64_t needed = 0;
    for (const embed::ZipEntry& entry : entries)
        needed = entry.size > UINT64_MAX - needed ? UINT64_MAX : needed + entry.size;
    std::error_code ec;
    const fs::space_info space = fs::space(base_folder, ec);
    if (ec || needed <= space.available) return std::nullopt;
    return "the entries need " + std::to_string(needed) + " bytes and " + path_text(base_folder) +
           " has " + std::to_string(space.available) + " bytes free";
}

void print_suspect(std::string_view name) {
    platform::print_err("⚠️  Chemin suspect ignoré: " + std::string(name));
}

// The archive's refusal line; the same reason is returned to the caller.
std::unexpected<std::string> invalid(std::string reason) {
    platform::print_err("❌ ZIP invalide : " + reason);
    return std::unexpected("invalid archive: " + std::move(reason));
}

// Whether `relative`, a path below the base folder, lies in its executable folder.
bool in_executable_folder(const fs::path& relative) {
    return !relative.empty() && *relative.begin() == "executable";
}

} // namespace

fs::path base_folder_for(const fs::path& executable) {
    const fs::path path = platform::without_trailing_separators(executable);
    const bool has_parent = !path.empty() && path != path.root_path();
    const fs::path folder = has_parent ? path.parent_path() : fs::path(".");
    const auto name = platform::plain_file_name(path);
    fs::path stem = name ? name->stem() : fs::path();
    if (stem.empty() || !is_valid_utf8(stem.native())) return folder / "app";
    // Programs here seldom have an extension, and a stem that is the whole file name would
    // name the program itself: such a folder takes a suffix instead.
    if (stem == *name) stem += "_data";
    return folder / stem;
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
    // The file may be tens of megabytes, and the marker of a program without archive lies near
    // its start: mapped, it is searched where it lies in the file system cache, and the archive
    // is opened in place, where a copy of everything behind the marker used to be read first.
    auto mapped = platform::MappedFile::open(executable);
    if (!mapped) return std::nullopt;
    auto file = std::make_shared<const platform::MappedFile>(std::move(*mapped));
    // A packed copy of the program inside the archive holds the marker too, so the last
    // occurrence is not always the right one: from the last backwards, the first one followed
    // by an archive that opens wins, and when none is, the last one (whose archive then fails
    // to open where it is unpacked or checked).
    const auto archive = embed::archive_after_marker(file->bytes());
    if (!archive) return std::nullopt;
    return EmbeddedArchive{.file = file, .archive = *archive};
}

std::expected<void, std::string> extract_embedded_archive(const fs::path& base_folder,
                                                          std::string_view archive) {
    auto failed = [](const fs::path& path, const platform::SysError& error) {
        return std::unexpected(path_text(path) + ": " + error.describe());
    };
    if (auto made = platform::create_directories(base_folder); !made)
        return failed(base_folder, made.error());
    const auto reader = embed::ZipReader::open(archive);
    if (!reader) return invalid(reader.error());
    if (auto reason = lacks_space(base_folder, reader->entries())) return invalid(*reason);
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
        const std::string& name = reader->entries()[i].name;
        auto entry = reader->open_entry(i);
        if (!entry) return std::unexpected(utf8_lossy(name) + ": " + entry.error());
        // The name's plain parts, relative to the base folder.
        const auto relative = safe_relative_path({}, name);
        if (!relative) {
            print_suspect(name);
            continue;
        }
        const fs::path output = base_folder / *relative;
        // A folder entry names no file to create.
        if (name.ends_with('/') || name.ends_with('\\'))
            return std::unexpected(utf8_lossy(name) + ": a folder entry");
        // Links already in the base folder are never followed: what they point to stays as is.
        auto file = platform::create_file_beneath(base_folder, *relative);
        if (!file && platform::is_link_in_path(file.error())) {
            print_suspect(name);
            continue;
        }
        if (!file) return failed(output, file.error());
        // The archive records every entry as rw-r--r--, but what lies in the executable folder
        // is there to be run.
        if (in_executable_folder(*relative))
            if (auto runnable = file->make_executable(); !runnable)
                return failed(output, runnable.error());
        // A failing copy leaves what was written so far, and never more than the entry's
        // declared size: the free space was checked against those sizes.
        std::uint64_t room = reader->entries()[i].size;
        bool too_long = false;
        std::optional<platform::SysError> write_error;
        const auto copied = entry->read([&](std::string_view piece) {
            if (piece.size() > room) {
                too_long = true;
                return false;
            }
            room -= piece.size();
            auto written = file->write(piece);
            if (!written) write_error = written.error();
            return written.has_value();
        });
        if (too_long) return invalid("entry " + name + " holds more than its declared size");
        if (write_error) return failed(output, *write_error);
        if (!copied) return std::unexpected(utf8_lossy(name) + ": " + copied.error());
        if (auto closed = file->close(); !closed) return failed(output, closed.error());
    }
    return {};
}

bool embedding_at_start(const fs::path& base_folder, const fs::path& executable) {
    const fs::path code_folder = base_folder / "code";
    // Any entry named index.html, a folder too, makes this a later start.
    if (platform::file_info(code_folder / "index.html")) {
        const auto archive = find_embedded_archive(executable);
        return archive && embed::ZipReader::open(archive->bytes()).has_value();
    }
    write_default_pages(code_folder);
    const auto archive = find_embedded_archive(executable);
    // A failed unpacking keeps what it wrote and says nothing more: the program starts on what
    // is there.
    return archive && extract_embedded_archive(base_folder, archive->bytes()).has_value();
}

AppState main_app_state(const fs::path& base_folder, fs::path files_folder) {
    fs::path code_folder = base_folder / "code";
    fs::path executable_folder =
        (code_folder.has_parent_path() ? code_folder.parent_path() : code_folder) / "executable";
    return AppState::make(std::move(code_folder), std::move(executable_folder),
                          std::move(files_folder), std::make_shared<ChildServerRegistry>());
}

std::expected<StartupResult, StartupError> start_up() {
    const auto executable = platform::current_executable_path();
    const fs::path base_folder = prepare_base_folder(executable ? *executable : fs::path("."));

    // The file is read through a second lookup; without it the program cannot go on.
    const auto to_read = platform::current_executable_path();
    if (!to_read) return std::unexpected(StartupError{"exe: " + to_read.error().text()});
    std::shared_future<bool> has_embedding;
    auto first_start_work = [base_folder, executable = *to_read] {
        return embedding_at_start(base_folder, executable);
    };
    try {
        has_embedding = std::async(std::launch::async, first_start_work).share();
    } catch (const std::system_error&) { // no thread to be had: the work is done here
        std::promise<bool> done;
        done.set_value(first_start_work());
        has_embedding = done.get_future().share();
    }

    auto files_folder = platform::current_directory();
    return StartupResult{
        .state = main_app_state(base_folder, files_folder ? *files_folder : fs::path(".")),
        .has_embedding = has_embedding,
    };
}

} // namespace vantorelle
