// A hash map for many threads at once: the keys are spread over shards, each behind its own
// reader-writer lock, so readers of different shards never meet and readers of one shard share.
// Values are copied out; hold shared_ptr values to share objects.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorelle {

template <typename Key, typename Value, typename Hash = std::hash<Key>,
          typename Equal = std::equal_to<Key>>
class ConcurrentMap {
public:
    std::optional<Value> find(const Key& key) const {
        const Shard& shard = shard_for(key);
        std::shared_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return std::nullopt;
        return it->second;
    }

    // Calls `fn(const Value&)` under the shard's read lock; false when the key is absent.
    template <typename Fn>
    bool visit(const Key& key, Fn&& fn) const {
        const Shard& shard = shard_for(key);
        std::shared_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return false;
        std::forward<Fn>(fn)(it->second);
        return true;
    }

    void insert_or_assign(Key key, Value value) {
        Shard& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        shard.map.insert_or_assign(std::move(key), std::move(value));
    }

    // Removes and returns the entry of `key`, if any.
    std::optional<Value> erase(const Key& key) {
        Shard& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return std::nullopt;
        std::optional<Value> value(std::move(it->second));
        shard.map.erase(it);
        return value;
    }

    // Removes and returns the entry of `key` only when `pred(const Value&)` holds for it, in one
    // step under the shard's lock.
    template <typename Pred>
    std::optional<Value> erase_if(const Key& key, Pred&& pred) {
        Shard& shard = shard_for(key);
        std::unique_lock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end() || !std::forward<Pred>(pred)(std::as_const(it->second)))
            return std::nullopt;
        std::optional<Value> value(std::move(it->second));
        shard.map.erase(it);
        return value;
    }

    void clear() {
        for (Shard& shard : shards_) {
            std::unique_lock lock(shard.mutex);
            shard.map.clear();
        }
    }

    // A copy of every value, shard by shard; no lock is held once it returns.
    std::vector<Value> snapshot() const {
        std::vector<Value> values;
        for (const Shard& shard : shards_) {
            std::shared_lock lock(shard.mutex);
            for (const auto& [key, value] : shard.map)
                values.push_back(value);
        }
        return values;
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (const Shard& shard : shards_) {
            std::shared_lock lock(shard.mutex);
            n += shard.map.size();
        }
        return n;
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<Key, Value, Hash, Equal> map;
    };
    static constexpr std::size_t shard_count = 16;

    Shard& shard_for(const Key& key) { return shards_[Hash{}(key) % shard_count]; }
    const Shard& shard_for(const Key& key) const { return shards_[Hash{}(key) % shard_count]; }

    std::array<Shard, shard_count> shards_;
};

} // namespace vantorelle
