#include "api/processes.hpp"

#include "platform/system.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantorelle {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// ---- capture buffer ----

void CaptureBuffer::append(std::string_view chunk) {
    if (chunk.size() >= capture_cap) {
        ring_.assign(chunk.substr(chunk.size() - capture_cap));
        head_ = 0;
        return;
    }
    if (ring_.size() < capture_cap) {
        // Still filling: grow by doubling, but never past the cap.
        const std::size_t fill = std::min(chunk.size(), capture_cap - ring_.size());
        if (ring_.size() + fill > ring_.capacity()) {
            // A fresh string: reserve() on a used one may round up past the cap.
            std::string grown;
            grown.reserve(std::min(capture_cap, std::max(ring_.size() + fill, 2 * ring_.size())));
            grown.append(ring_);
            ring_.swap(grown);
        }
        ring_.append(chunk.substr(0, fill));
        chunk.remove_prefix(fill);
    }
    // Full: overwrite the oldest bytes, in at most two runs.
    while (!chunk.empty()) {
        const std::size_t n = std::min(chunk.size(), capture_cap - head_);
        std::memcpy(ring_.data() + head_, chunk.data(), n);
        head_ = (head_ + n) % capture_cap;
        chunk.remove_prefix(n);
    }
}

std::string CaptureBuffer::bytes() const {
    std::string out;
    out.reserve(ring_.size());
    out.append(ring_, head_);
    out.append(ring_, 0, head_);
    return out;
}

// ---- starting ----

bool is_plain_program_name(std::string_view name) {
    if (name.empty() || is_separator(name[0])) return false; // a root, a share, "\\?\", "\\.\"
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false; // a drive
    std::size_t parts = 0;
    std::string_view only;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t end = i;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        std::string_view part = name.substr(i, end - i);
        i = end + 1;
        if (part.empty()) continue;
        // "." stands as a part of its own only at the very start ("./tool").
        if (part == "." && part.data() != name.data()) continue;
        ++parts;
        only = part;
    }
    return parts == 1 && only != "." && only != "..";
}

std::expected<std::filesystem::path, std::filesystem::path>
find_program(const std::filesystem::path& folder, std::string_view name) {
    const auto exists = [](const std::filesystem::path& path) {
        return platform::file_info(path).has_value();
    };
    std::filesystem::path candidate = folder / std::filesystem::path(name);
    if (exists(candidate)) return candidate;
    // Kept from the Windows build, where programs are named *.exe; harmless here.
    candidate = folder / std::filesystem::path(std::string(name) + ".exe");
    if (exists(candidate)) return candidate;
    return std::unexpected(std::move(candidate));
}

std::vector<std::string> split_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    std::string token;
    bool quoted = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        const std::string_view bytes = text.substr(i, c.length);
        i += c.length;
        if (escaped) {
            token += bytes;
            escaped = false;
        } else if (bytes == "\\") {
            escaped = true;
        } else if (bytes == "\"") {
            quoted = !quoted;
        } else if (!quoted && is_white_space(c.code)) {
            if (!token.empty()) arguments.push_back(std::exchange(token, {}));
        } else {
            token += bytes;
        }
    }
    if (!token.empty()) arguments.push_back(std::move(token));
    return arguments;
}

std::expected<platform::ChildProcess, platform::SysError>
spawn_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_directory) {
    return platform::ChildProcess::spawn(
        {.executable = program, .arguments = args, .working_directory = working_directory});
}

void capture_pipe_output(platform::FileDescriptor pipe, std::shared_ptr<ProcessRecord> record,
                         Stream stream) {
    CaptureBuffer ProcessRecord::*buffer =
        stream == Stream::Stdout ? &ProcessRecord::stdout_data : &ProcessRecord::stderr_data;
    std::array<char, 8192> chunk{};
    for (;;) {
        auto n = pipe.read(chunk);
        if (!n || *n == 0) break;
        std::lock_guard lock(record->mutex);
        ((*record).*buffer).append(std::string_view(chunk.data(), *n));
    }
    pipe.close();
}

// ---- ending ----

namespace {

void mark_killed(ProcessRecord& record) {
    record.exit_code = -1;
    record.child.reset();
}

} // namespace

std::expected<void, platform::SysError> kill_and_reap(ProcessRecord& record) {
    // A program that ended without anybody asking counts as killed: its group gets the signal
    // all the same.
    if (auto killed = record.child->kill(); !killed) return killed;
    (void)record.child->wait(); // reaps it; its real status is not kept
    mark_killed(record);
    return {};
}

void kill_leftovers(ProcessRecord& record) {
    // Nothing to report: the program's own end is what the record tells.
    if (record.group) (void)record.group->kill();
}

void stop_all_processes(const AppState& state) {
    // The snapshot releases the registry before any record is locked: a record's mutex is
    // never taken under the registry's lock here.
    for (const std::shared_ptr<ProcessRecord>& record : state.processes->snapshot()) {
        std::lock_guard lock(record->mutex);
        if (!record->child) {
            kill_leftovers(*record);
            continue;
        }
        // A failed kill is not reported: the wait below still ends once the program does.
        (void)record->child->kill();
        (void)record->child->wait();
        mark_killed(*record);
    }
}

} // namespace vantorelle
