#include "api/processes.hpp"

namespace vantorelle {

void stop_all_processes(const AppState& state) {
    // The snapshot releases the registry before any record is locked: a record's mutex is
    // never taken under the registry's lock here.
    for (const std::shared_ptr<ProcessRecord>& record : state.processes->snapshot()) {
        std::lock_guard lock(record->mutex);
        if (!record->child) continue;
        // A failed kill is not reported: the wait below still ends once the program does.
        (void)record->child->kill();
        (void)record->child->wait();
        record->exit_code = -1;
        record->child.reset();
    }
}

} // namespace vantorelle
