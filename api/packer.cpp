#include "api/packer.hpp"

#include "api/handlers.hpp"
#include "core/runtime.hpp"
#include "embed/embed_format.hpp"
#include "platform/console.hpp"
#include "platform/replacement_file.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vantorelle::api {

namespace fs = std::filesystem;
using embed::embed_marker;
using embed::ZipWriteError;
using embed::ZipWriter;

std::vector<PackedFile> files_to_pack(const fs::path& folder, std::string_view prefix) {
    // An explicit stack of open listings rather than recursion: a deep tree costs heap, not
    // stack. Each level keeps the entry-name prefix of its files.
    struct Level {
        fs::directory_iterator entries;
        std::string names;
    };
    std::vector<PackedFile> files;
    std::vector<Level> levels;
    std::error_code ec;
    if (fs::directory_iterator top(folder, ec); !ec)
        levels.push_back({std::move(top), std::string(prefix)});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.entries == fs::directory_iterator()) {
            levels.pop_back();
            continue;
        }
        const fs::directory_entry entry = *level.entries;
        // A listing that fails part way ends that folder; what it listed so far stays.
        if (level.entries.increment(ec); ec) level.entries = fs::directory_iterator();

        std::string name = level.names + utf8_lossy(entry.path().filename().native());
        std::replace(name.begin() + static_cast<std::ptrdiff_t>(level.names.size()), name.end(),
                     '\\', '/');
        // A folder is entered only when it is one itself, not through a link.
        if (fs::is_directory(entry.symlink_status(ec)) && !ec) {
            fs::directory_iterator below(entry.path(), ec);
            if (!ec) levels.push_back({std::move(below), name + '/'});
            continue;
        }
        // Links followed: a link to a file packs the file.
        const auto info = platform::file_info(entry.path());
        if (!info || !info->is_file) continue;
        files.push_back({entry.path(), std::move(name), info->size});
    }
    return files;
}

namespace {

std::unexpected<PackFailure> failure(std::string_view step, std::string cause) {
    return std::unexpected(PackFailure{std::string(step), std::move(cause)});
}

constexpr std::string_view cannot_create = "❌ Impossible de créer le nouvel exécutable";

// One packed file on its way to the output: its local header, then its bytes.
struct Piece {
    std::string header;
    std::string bytes;
};

// Carries pieces from the thread that reads and checksums the packed files to the thread that
// writes them, so that the two overlap. At most `depth` pieces wait at a time, and emptied
// buffers travel back to be read into again, so memory stays at a few files.
class Handoff {
public:
    explicit Handoff(std::size_t depth) : depth_(depth) {}

    // Reader: a buffer to read into, an emptied one when there is one.
    std::string spare() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return {};
        std::string buffer = std::move(spares_.back());
        spares_.pop_back();
        return buffer;
    }
    // Reader: waits for room; false once the writer has stopped.
    bool push(Piece piece) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return pieces_.size() < depth_ || stopped_; });
        if (stopped_) return false;
        pieces_.push_back(std::move(piece));
        ready_.notify_one();
        return true;
    }
    // Reader: no piece follows.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    // Writer: the next piece, or nothing once the reader is done and every piece was taken.
    std::optional<Piece> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pieces_.empty() || closed_; });
        if (pieces_.empty()) return std::nullopt;
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        room_.notify_one();
        return piece;
    }
    // Writer: gives back a buffer it has written.
    void recycle(std::string buffer) {
        std::lock_guard lock(mutex_);
        spares_.push_back(std::move(buffer));
    }
    // Writer: takes no more pieces; the reader's next push fails.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_one();
    }

private:
    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<Piece> pieces_;
    std::vector<std::string> spares_;
    bool closed_ = false, stopped_ = false;
};

// Reads `files` in turn, adds each one's entry to `zip` and hands its header and bytes over to
// be written. Returns early, without failure, once the writer has stopped.
std::expected<void, PackFailure> read_files(const std::vector<PackedFile>& files,
                                            std::string_view start_step, ZipWriter& zip,
                                            Handoff& handoff) {
    constexpr std::string_view add_step = "❌ écriture zip";
    // An entry holds less than 4 GiB: a larger file is refused before it is read, and one that
    // gives no size (the kernel's own files) once it yields more.
    constexpr std::uint64_t max_entry = 0xFFFFFFFFu;
    const auto too_large = [&] {
        return failure(add_step, std::string(to_string(ZipWriteError::FileTooLarge)));
    };
    for (const PackedFile& packed : files) {
        if (packed.size > max_entry) return too_large();
        std::string bytes = handoff.spare();
        if (auto read = platform::read_file(packed.path, bytes, max_entry); !read) {
            if (read.error().code == EFBIG) return too_large();
            return failure("❌ lecture fichier", read.error().text());
        }
        if (auto added = zip.add_entry_header(packed.name, bytes); !added)
            return failure(added.error() == ZipWriteError::NameTooLong ? start_step : add_step,
                           std::string(to_string(added.error())));
        if (!handoff.push({zip.take_written(), std::move(bytes)})) return {};
    }
    return {};
}

// The running program's permission bits, and at least rwxr-xr-x; never set-user or set-group.
fs::perms output_mode(const fs::path& program) {
    std::error_code ec;
    const fs::perms bits = fs::status(program, ec).permissions() & fs::perms::all;
    return (ec ? fs::perms::none : bits) | fs::perms::owner_all | fs::perms::group_read |
           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
}

} // namespace

std::expected<void, PackFailure> build_standalone_executable(const fs::path& code,
                                                             const fs::path& executable,
                                                             const fs::path& output,
                                                             const ProgramPath& program) {
    if (!program)
        return failure("❌ Impossible de localiser l'exécutable courant", program.error().text());
    // Opened now, copied once the output is started: the system copies it file to file.
    const auto program_file = platform::SourceFile::open(*program);
    if (!program_file)
        return failure("❌ Impossible de lire l'exécutable courant", program_file.error().text());
    // Where the output cannot be, it is told before the folders are walked.
    if (auto place = platform::check_replacement_folder(output); !place)
        return failure(cannot_create, place.error().text());
    ZipWriter zip(std::chrono::system_clock::now());
    const std::vector<PackedFile> code_files = files_to_pack(code, "code/");
    const std::vector<PackedFile> executable_files = files_to_pack(executable, "executable/");

    // Writing over the running program would change it under its own feet (the system refuses
    // that to a program that opens its file for writing; a rename would get past the refusal).
    std::error_code ec;
    if (fs::equivalent(output, *program, ec))
        return failure(cannot_create,
                       platform::error_text(static_cast<int>(std::errc::text_file_busy)));
    // The archive goes out as it is built, only a few packed files at a time in memory. A
    // plain output file takes the output's place only once it is complete, so that it stays as
    // it was whatever fails; one that cannot be replaced without changing what it is (hard
    // links, another owner, a read-only folder, a device) is written in place (see
    // platform/replacement_file.hpp). Both folders were listed before a new file was created,
    // so an output inside them never packs its own unfinished copy.
    auto file = platform::ReplacementFile::create(output, output_mode(*program));
    if (!file) return failure(cannot_create, file.error().text());
    constexpr std::string_view write_zip = "❌ write zip";
    auto write = [&](std::string_view bytes,
                     std::string_view step) -> std::expected<void, PackFailure> {
        if (auto done = file->write(bytes); !done) return failure(step, done.error().text());
        return {};
    };

    // Reading a file and computing its CRC-32 take about as long as writing it: a second
    // thread does the first for the files to come while this one writes.
    Handoff handoff(4);
    std::expected<void, PackFailure> read = {};
    std::expected<void, PackFailure> written = {};
    {
        std::jthread reader([&] {
            try {
                read = read_files(code_files, "❌ zip start_file(code)", zip, handoff);
                if (read)
                    read =
                        read_files(executable_files, "❌ zip start_file(executable)", zip, handoff);
            } catch (const std::exception& e) { // out of memory, for one
                read = failure("❌ lecture fichier", e.what());
            }
            handoff.close();
        });
        if (auto copied = file->append(*program_file); !copied)
            written = failure("❌ write exe", copied.error().text());
        if (written) written = write(embed_marker(), "❌ write marker");
        while (written) {
            auto piece = handoff.pop();
            if (!piece) break;
            written = write(piece->header, write_zip);
            if (written) written = write(piece->bytes, write_zip);
            handoff.recycle(std::move(piece->bytes));
        }
        if (!written) handoff.stop();
    } // the reader has ended: `zip` and `read` are this thread's again
    if (!written) return written;
    if (!read) return read;
    if (written = write(std::move(zip).finish(), write_zip); !written) return written;
    if (auto committed = file->commit(); !committed)
        return failure(cannot_create, committed.error().text());
    platform::print_out("✅ Exécutable autonome créé : " + path_text(output));
    return {};
}

net::awaitable<EmbedAnswer> embed(EmbedReqAny request, ProgramPath program) {
    auto refuse = [](std::string message) {
        return EmbedAnswer{http::status::bad_request, {.ok = false, .message = std::move(message)}};
    };
    const std::string code = request.code.value_or("");
    if (code.empty()) co_return refuse("Paramètre manquant: 'code' (ou 'folder')");
    std::string executable = request.executable.value_or("");
    if (executable.empty()) {
        const bool has_folder = program && program->has_parent_path();
        executable = has_folder ? path_text(program->parent_path()) : ".";
    }
    if (!platform::is_directory(code)) co_return refuse("'code' n'est pas un dossier: " + code);
    if (!platform::is_directory(executable))
        co_return refuse("'executable' n'est pas un dossier: " + executable);

    auto build = [code = fs::path(code), executable = fs::path(executable),
                  output = fs::path(request.output),
                  program]() -> std::expected<void, PackFailure> {
        try {
            return build_standalone_executable(code, executable, output, program);
        } catch (const std::exception& e) { // out of memory, for one
            return failure("❌ Échec d'empaquetage", e.what());
        }
    };
    // The build's own failures come back as values; the outer error is a task that did not
    // complete.
    auto built = co_await run_blocking_task("/api/embed", std::move(build));
    if (!built)
        co_return EmbedAnswer{http::status::internal_server_error,
                              {.ok = false, .message = std::move(built.error())}};
    if (!*built) {
        platform::print_err(built->error().step + ": " + built->error().cause);
        co_return EmbedAnswer{http::status::internal_server_error,
                              {.ok = false, .message = "Échec d'empaquetage (panic)"}};
    }
    co_return EmbedAnswer{http::status::ok,
                          {.ok = true, .message = "Exécutable créé: " + request.output}};
}

net::awaitable<Response> embed_handler(const AppState&, const Request&, EmbedReqAny body) {
    // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
    ProgramPath program = platform::current_executable_path();
    auto answer = co_await embed(std::move(body), std::move(program));
    co_return make_response(answer.status, "application/json",
                            serialize_message_reply(answer.reply));
}

} // namespace vantorelle::api
