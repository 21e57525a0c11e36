// The packer behind /api/embed: a standalone executable made of the running program's bytes,
// the marker and an archive of a code folder and an executable folder (embed/embed_format.hpp).
// Its handler, `embed_handler`, is declared with the others in api/handlers.hpp.
#pragma once

#include "api/types.hpp"
#include "core/http.hpp"
#include "platform/system.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle::api {

// The running program's file, or why the system could not tell it.
using ProgramPath = std::expected<std::filesystem::path, platform::SysError>;

// Why a build stopped: the text of the step that failed (it begins with "❌ ") and the error
// beneath it.
struct PackFailure {
    std::string step;
    std::string cause;
};

// One file that a build packs.
struct PackedFile {
    std::filesystem::path path;
    std::string name; // the entry name: prefix + the path below the folder, with '/' only
    std::uint64_t size = 0;
};

// The regular files under `folder` (links followed to decide), depth-first in pre-order with
// each folder's entries in listing order, each named `prefix` + its path below `folder`.
// Links below `folder` are not followed into (`folder` itself may be one); entries that cannot
// be listed or read are skipped.
std::vector<PackedFile> files_to_pack(const std::filesystem::path& folder, std::string_view prefix);

// Writes `output`: the bytes of `program`, the marker, then an archive of every file of
// `code` (entries "code/...") followed by every file of `executable` ("executable/..."), both
// walked by `files_to_pack`; prints "✅ Exécutable autonome créé : " + `output` when done.
// A new output gets the program's permission bits and at least rwxr-xr-x; an existing one keeps
// its own. It is written as the archive is built (a few packed files in memory at a time)
// through `platform::ReplacementFile`: a plain file under a temporary name renamed over
// `output` once complete, so that a failed build leaves it as it was; a device, a file with
// several links, another user's file or one in a folder we may not change, in place. An
// `output` that is `program` itself is refused, and one whose folder does not exist before
// anything is read. Blocks; touches no shared state.
std::expected<void, PackFailure>
build_standalone_executable(const std::filesystem::path& code,
                            const std::filesystem::path& executable,
                            const std::filesystem::path& output, const ProgramPath& program);

// An answer of /api/embed.
struct EmbedAnswer {
    http::status status = http::status::ok;
    MessageReply reply;
};

// /api/embed for `request`, with `program` as the running program (whose folder is the default
// executable folder). The build runs on the blocking pool of the awaiting coroutine's context;
// a failed build is reported on standard error and answered 500.
net::awaitable<EmbedAnswer> embed(EmbedReqAny request, ProgramPath program);

} // namespace vantorelle::api
