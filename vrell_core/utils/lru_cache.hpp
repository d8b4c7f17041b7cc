#pragma once
// A bounded concurrent cache: a few shards, each a least-recently-used list behind its own
// mutex. Every entry counts one; the whole cache never holds more than `capacity` entries (the
// capacity is split over the shards, so an entry may be evicted before the cache as a whole is
// full). A capacity of 0 stores nothing. No expiry.
//
// Thread-safety: every member function may be called from any thread at once.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vrell_core::utils {

template <typename K, typename V, typename Hash = std::hash<K>>
class LruCache {
 public:
  static constexpr std::size_t kMaxShards = 8;

  explicit LruCache(std::uint64_t capacity)
      : capacity_(capacity),
        shards_(static_cast<std::size_t>(std::clamp<std::uint64_t>(capacity, 1, kMaxShards))) {
    // Share the capacity out so that the shards' bounds add up to exactly `capacity`.
    for (std::size_t i = 0; i < shards_.size(); ++i) {
      shards_[i].capacity = capacity / shards_.size() + (i < capacity % shards_.size() ? 1 : 0);
    }
  }

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  /// A copy of the value under `key`, which becomes the most recently used; none on a miss.
  std::optional<V> get(const K& key) {
    Shard& shard = shard_for(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.index.find(key);
    if (it == shard.index.end()) return std::nullopt;
    shard.order.splice(shard.order.begin(), shard.order, it->second);
    return it->second->second;
  }

  /// Stores `value` under `key` (replacing an entry of that key) and evicts the least recently
  /// used entries of the shard beyond its bound.
  void insert(K key, V value) {
    Shard& shard = shard_for(key);
    std::lock_guard lock(shard.mutex);
    if (shard.capacity == 0) return;
    auto it = shard.index.find(key);
    if (it != shard.index.end()) {
      it->second->second = std::move(value);
      shard.order.splice(shard.order.begin(), shard.order, it->second);
      return;
    }
    shard.order.emplace_front(key, std::move(value));
    shard.index.emplace(std::move(key), shard.order.begin());
    while (shard.order.size() > shard.capacity) {
      shard.index.erase(shard.order.back().first);
      shard.order.pop_back();
    }
  }

  /// Removes the entry under `key`, if any.
  void remove(const K& key) {
    Shard& shard = shard_for(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.index.find(key);
    if (it == shard.index.end()) return;
    shard.order.erase(it->second);
    shard.index.erase(it);
  }

  /// The number of entries held.
  std::uint64_t size() const {
    std::uint64_t n = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard lock(shard.mutex);
      n += shard.order.size();
    }
    return n;
  }

  std::uint64_t capacity() const { return capacity_; }

 private:
  struct Shard {
    mutable std::mutex mutex;
    std::uint64_t capacity = 0;
    std::list<std::pair<K, V>> order;  // most recently used first
    std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator, Hash> index;
  };

  Shard& shard_for(const K& key) { return shards_[Hash{}(key) % shards_.size()]; }

  std::uint64_t capacity_;
  std::vector<Shard> shards_;
};

}  // namespace vrell_core::utils
