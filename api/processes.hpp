// The programs that a server starts through its control interface: their records with the
// captured output, the steps of a start (name, look-up, arguments, the start itself, capture)
// and ending them.
#pragma once

#include "core/app_state.hpp"
#include "platform/process.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

// The newest `capture_cap` bytes of everything appended. Once full it is a ring over one
// allocation of exactly the cap, so that an append costs the chunk's size, not a move of the
// whole megabyte.
class CaptureBuffer {
public:
    static constexpr std::size_t capture_cap = 1'000'000;

    // `append_capped`: the oldest bytes go first when the cap would be passed.
    void append(std::string_view chunk);
    // The bytes kept, oldest first.
    std::string bytes() const;
    std::size_t size() const { return ring_.size(); }

private:
    std::string ring_;     // size() <= capture_cap
    std::size_t head_ = 0; // the oldest byte; non-zero only once the ring is full
};

// One started program. Every field is guarded by `mutex`; the record is shared by the registry,
// the program's two capture threads and whoever polls or stops it.
struct ProcessRecord {
    std::mutex mutex;
    // Present while the program may still run; emptied (closing what it holds) in the same step
    // that sets `exit_code`.
    std::optional<platform::ChildProcess> child;
    // The program's process group, kept past the program's end: what it started and left
    // behind is ended with the group by a stop, a stop-all or the server's end.
    std::optional<platform::ProcessGroup> group;
    std::string name;
    std::vector<std::string> args;
    // Not named stdout/stderr: those are macros of the C library on some platforms.
    CaptureBuffer stdout_data;
    CaptureBuffer stderr_data;
    std::optional<std::uint32_t> pid;
    std::optional<std::int32_t> exit_code; // -1 after a kill
};

// ---- starting ----

// True when `name` is one plain file name by the rules of Windows paths (either separator, no
// root, no drive or other prefix, not "." or ".."), as every path from outside is checked.
bool is_plain_program_name(std::string_view name);

// `folder`/`name` when it exists, else `folder`/`name`".exe" when that does (a folder counts);
// otherwise the ".exe" candidate as the error.
std::expected<std::filesystem::path, std::filesystem::path>
find_program(const std::filesystem::path& folder, std::string_view name);

// One command line split into arguments: blanks separate outside double quotes, quotes are
// dropped and may open and close inside an argument, a backslash makes the next character
// literal and is itself dropped, empty arguments are never produced.
std::vector<std::string> split_arguments(std::string_view text);

// Starts `program` in `working_directory` with its output piped back. Blocking: run it on the
// blocking pool.
std::expected<platform::ChildProcess, platform::SysError>
spawn_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_directory);

// Which buffer of a record a capture thread fills.
enum class Stream { Stdout, Stderr };

// Body of one capture thread: reads `pipe` in chunks of 8,192 bytes into the record's buffer
// until the program closes its end or a read fails, then closes the pipe. Takes the record's
// mutex for each chunk only.
void capture_pipe_output(platform::FileDescriptor pipe, std::shared_ptr<ProcessRecord> record,
                         Stream stream);

// ---- ending ----

// SIGKILL to the program's process group, then waits for the program's end with no time limit;
// marks the record killed (-1, `child` emptied). The caller holds the record's mutex and has
// checked that `child` is present. A refused kill is returned and leaves the record as it was.
std::expected<void, platform::SysError> kill_and_reap(ProcessRecord& record);

// Kills what is left of the group of a program whose end was already seen; the record keeps its
// exit code. The caller holds the record's mutex.
void kill_leftovers(ProcessRecord& record);

// Kills and reaps every program of `state.processes` that is not known to have ended, one after
// the other, and marks each -1; kills what programs that ended left in their groups. Records
// registered while it runs are not touched. Blocks until every killed program has ended.
void stop_all_processes(const AppState& state);

} // namespace vantorelle
