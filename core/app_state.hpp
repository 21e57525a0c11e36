// The state of one HTTP server. Copies are cheap and share everything but `own_port`: what one
// holder changes (a folder, a registry) every holder sees.
#pragma once

#include "core/concurrent_map.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

namespace vantorelle {

struct ProcessRecord; // one started program (process runner)
struct StopSlot;      // one-shot stop request of a child server

// A folder path shared by every clone of a state. The lock is held only to copy the path out
// or to put a new one in, so plain blocking locks never wait long.
class SharedPath {
public:
    explicit SharedPath(std::filesystem::path path)
        : path_(std::make_shared<const std::filesystem::path>(std::move(path))),
          version_(next_version()) {}

    std::filesystem::path get() const { return *share(); }
    // The path as it is now, without copying it: a later `set` leaves this one as it was.
    std::shared_ptr<const std::filesystem::path> share() const {
        std::shared_lock lock(mutex_);
        return path_;
    }
    // The path as it is now, valid until the calling thread calls `current` again (on any
    // SharedPath). For the paths read on every request: while the path is unchanged this takes
    // no lock and touches no reference count, which would otherwise be written by every thread.
    const std::filesystem::path& current() const;

    void set(std::filesystem::path path) {
        auto next = std::make_shared<const std::filesystem::path>(std::move(path));
        std::unique_lock lock(mutex_);
        path_ = std::move(next);
        version_.store(next_version(), std::memory_order_release);
    }
    // Runs `fn(path&)` under the write lock, for a replacement that must be computed while
    // other readers wait; what `fn` leaves in the path becomes the new path.
    template <typename Fn>
    auto with_write_lock(Fn&& fn) {
        std::unique_lock lock(mutex_);
        auto path = std::make_shared<std::filesystem::path>(*path_);
        if constexpr (std::is_void_v<decltype(std::forward<Fn>(fn)(*path))>) {
            std::forward<Fn>(fn)(*path);
            path_ = std::move(path);
            version_.store(next_version(), std::memory_order_release);
        } else {
            auto result = std::forward<Fn>(fn)(*path);
            path_ = std::move(path);
            version_.store(next_version(), std::memory_order_release);
            return result;
        }
    }

private:
    // Versions are never reused, by this or any other SharedPath: a thread that kept a path with
    // its version finds it again by the version alone.
    static std::uint64_t next_version() {
        static std::atomic<std::uint64_t> last = 0;
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    mutable std::shared_mutex mutex_;
    std::shared_ptr<const std::filesystem::path> path_;
    std::atomic<std::uint64_t> version_; // of `path_`, changed with it under the lock
};

using ProcessRegistry = ConcurrentMap<std::uint64_t, std::shared_ptr<ProcessRecord>>;
using ChildServerRegistry = ConcurrentMap<std::uint16_t, std::shared_ptr<StopSlot>>;

struct AppState {
    std::shared_ptr<SharedPath> code_folder;
    std::shared_ptr<SharedPath> executable_folder;
    std::shared_ptr<SharedPath> files_folder;
    std::shared_ptr<ProcessRegistry> processes;
    std::shared_ptr<std::atomic<std::uint64_t>> next_process_id;
    std::shared_ptr<ChildServerRegistry> child_servers; // one for the whole process
    std::shared_ptr<StopSlot> own_stop_handle;          // children only
    std::optional<std::uint16_t> own_port;              // children only

    // A state with fresh folders and an empty process registry whose counter starts at 1.
    static AppState make(std::filesystem::path code, std::filesystem::path executable,
                         std::filesystem::path files,
                         std::shared_ptr<ChildServerRegistry> child_servers) {
        return AppState{
            .code_folder = std::make_shared<SharedPath>(std::move(code)),
            .executable_folder = std::make_shared<SharedPath>(std::move(executable)),
            .files_folder = std::make_shared<SharedPath>(std::move(files)),
            .processes = std::make_shared<ProcessRegistry>(),
            .next_process_id = std::make_shared<std::atomic<std::uint64_t>>(1),
            .child_servers = std::move(child_servers),
            .own_stop_handle = nullptr,
            .own_port = std::nullopt,
        };
    }
};

} // namespace vantorelle
