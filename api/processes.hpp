// The programs that a server started through its control interface, and stopping them all.
#pragma once

#include "core/app_state.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorelle {

// One started program. Every field is guarded by `mutex`; the record is shared by the registry,
// the program's two capture threads and whoever polls or stops it.
struct ProcessRecord {
    std::mutex mutex;
    // Present while the program may still run; emptied (closing what it holds) in the same step
    // that sets `exit_code`.
    std::optional<platform::ChildProcess> child;
    std::string name;
    std::vector<std::string> args;
    // The newest 1,000,000 bytes of each output stream. Not named stdout/stderr: those are
    // macros of the C library on some platforms.
    std::string stdout_data;
    std::string stderr_data;
    std::optional<std::uint32_t> pid;
    std::optional<std::int32_t> exit_code; // -1 after a kill
};

// Kills and reaps every program of `state.processes` that is not known to have ended, one after
// the other, and marks each -1. Records registered while it runs are not touched. Blocks until
// every killed program has ended.
void stop_all_processes(const AppState& state);

} // namespace vantorelle
