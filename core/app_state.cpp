#include "core/app_state.hpp"

#include <array>

namespace vantorelle {

const std::filesystem::path& SharedPath::current() const {
    // The last few paths this thread has read, by version: a server reads one or two per request.
    struct Seen {
        std::uint64_t version = 0;
        std::shared_ptr<const std::filesystem::path> path;
    };
    thread_local std::array<Seen, 4> seen;
    thread_local std::size_t next = 0;

    const std::uint64_t version = version_.load(std::memory_order_acquire);
    for (const Seen& kept : seen)
        if (kept.version == version) return *kept.path;
    Seen& slot = seen[next++ % seen.size()];
    std::shared_lock lock(mutex_);
    slot = {version_.load(std::memory_order_relaxed), path_};
    return *slot.path;
}

} // namespace vantorelle
