#pragma once
// `FileMetadataCache`: parsed file data kept in memory (a data file's metadata and page tables, a
// fragment's deletion vector), keyed by the file's object-store path and the value's type, so
// that one path holds at most one value of each type. Bounded by an entry count (every entry
// counts one, whatever its size); full shards evict their least recently used entry. Cached
// values are immutable and shared: an evicted value stays valid for its holders.
//
// Nothing checks whether a file changed: every cached path names a file that is written once.
//
// Thread-safety: copies share one cache; every operation may be called from any thread at once.
// get_or_insert holds no lock while its loader runs, so concurrent misses of one key each load,
// and the insert that comes last stays.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/lru_cache.hpp"

namespace vrell_core::cache {

class FileMetadataCache {
 public:
  /// A new, empty cache of `capacity` entries.
  explicit FileMetadataCache(std::uint64_t capacity);

  /// The value of type T stored under `path`, or null.
  template <typename T>
  std::shared_ptr<T> get(std::string_view path) const {
    auto value = cache_->get(Key{std::string(path), std::type_index(typeid(T))});
    // The key carries T, and only a T is ever stored under it.
    return value ? std::static_pointer_cast<T>(*value) : nullptr;
  }

  /// Stores `value` under (path, T), replacing an entry with that key.
  template <typename T>
  void insert(std::string path, std::shared_ptr<T> value) const {
    cache_->insert(Key{std::move(path), std::type_index(typeid(T))},
                   std::static_pointer_cast<void>(std::move(value)));
  }

  /// The cached T under `path`; on a miss runs `loader` (a callable returning Result<T>), stores
  /// its value and returns it. A loader error is returned unchanged and nothing is stored.
  template <typename T, typename Loader>
  requires std::is_invocable_r_v<Result<T>, Loader>
  [[nodiscard]] Result<std::shared_ptr<T>> get_or_insert(std::string_view path,
                                                         Loader&& loader) const {
    if (auto hit = get<T>(path)) return hit;
    Result<T> loaded = std::forward<Loader>(loader)();
    if (!loaded.has_value()) return std::unexpected(std::move(loaded).error());
    auto value = std::make_shared<T>(std::move(*loaded));
    insert<T>(std::string(path), value);
    return value;
  }

  std::uint64_t capacity() const { return cache_->capacity(); }
  /// The number of entries held.
  std::uint64_t size() const { return cache_->size(); }

 private:
  struct Key {
    std::string path;
    std::type_index type;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string>{}(k.path) * 31 + k.type.hash_code();
    }
  };
  using Cache = utils::LruCache<Key, std::shared_ptr<void>, KeyHash>;

  std::shared_ptr<Cache> cache_;
};

}  // namespace vrell_core::cache
