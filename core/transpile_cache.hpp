// The process-wide cache of transpiled modules: one entry per .ts path, valid while the file's
// last-write time is the one it was transpiled at. Shared by every server of the process.
#pragma once

#include "core/concurrent_map.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

struct TranspiledEntry {
    std::uint64_t last_write_time = 0; // compared only for equality
    std::shared_ptr<const std::string> javascript;
};

// Paths are keys by their parts: "a/b" and "a\b" (and "a//b") name one entry; case counts.
struct TranspileKey {
    std::string parts; // the parts joined by '/'

    explicit TranspileKey(std::string_view native_path); // the system's own text for a path
    bool operator==(const TranspileKey&) const = default;
};

struct TranspileKeyHash {
    std::size_t operator()(const TranspileKey& key) const noexcept {
        return std::hash<std::string>{}(key.parts);
    }
};

using TranspileCache = ConcurrentMap<TranspileKey, TranspiledEntry, TranspileKeyHash>;

// Created empty on first use; lives until the process ends. Emptied when the served folders change.
TranspileCache& transpile_cache();

} // namespace vantorelle
