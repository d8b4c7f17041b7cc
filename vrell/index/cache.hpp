#pragma once
// `vrell::index::cache::IndexCache`: typed access to the index cache a session owns
// (vrell_core/index_cache.hpp), so that what was read once is read once: opened scalar indexes,
// opened vector indexes and single IVF partitions, and the index metadata of each dataset
// version. Each of the three caches is bounded to the session's capacity in entries (every entry
// counts one, a partition as much as a whole index); an evicted value stays alive for whoever
// still holds it. Values are shared, never copied; callers never change a cached object.
//
// Keys:
//   scalar, whole vector index   the index uuid as text (36 lower-case characters, hyphenated)
//   one IVF partition            uuid text + "-ivf-" + partition number in decimal
//   metadata                     the dataset's base path as printed + ":" + version + ":" +
//                                the version's commit time in nanoseconds, both in decimal, +
//                                ":" + its transaction file name (empty when none): a table
//                                dropped and made again at one path has the same path and
//                                versions again, not the same commit times and transaction
//                                files (named with fresh uuids)
//
// An insert under a present key replaces the value; nothing fails and nothing removes an entry
// except the bound. Metadata lookups count hits and misses in the session's shared counters.
//
// Lifetime: a view; the session's container must outlive it (hold the session).
// Thread-safety: every operation may run on any thread at once; no lock is held while a caller
// loads what it missed, so two callers that miss one key both load and the later insert stays.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vrell/index/vector/traits.hpp"
#include "vrell/session.hpp"
#include "vrell_core/index_cache.hpp"
#include "vrell_index/scalar.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell::index::cache {

using MetadataList = std::shared_ptr<const std::vector<vrell_table::format::index::Index>>;
using ScalarIndexPtr = std::shared_ptr<vrell_index::scalar::ScalarIndex>;
using vector::traits::VectorIndexPtr;

/// "<uuid>-ivf-<partition>".
std::string partition_key(std::string_view uuid, std::uint32_t partition);
/// "<base>:<version>:<commit nanoseconds>:<transaction file>" of `manifest` at `base`.
std::string metadata_key(const vrell_io::client::Path& base,
                         const vrell_table::format::manifest::Manifest& manifest);

/// Hit and miss counts of the metadata lookups so far.
struct CacheStatistics {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  bool operator==(const CacheStatistics&) const = default;
};

class IndexCache {
 public:
  /// A view of `inner`, which must outlive it.
  explicit IndexCache(vrell_core::index_cache::IndexCache& inner) : inner_(&inner) {}
  /// The view of the session's cache.
  explicit IndexCache(const session::Session& session)
      : inner_(const_cast<vrell_core::index_cache::IndexCache*>(&session.index_cache)) {}

  ScalarIndexPtr get_scalar(std::string_view key) const;
  void insert_scalar(std::string_view key, ScalarIndexPtr index) const;

  VectorIndexPtr get_vector(std::string_view key) const;
  void insert_vector(std::string_view key, VectorIndexPtr index) const;

  MetadataList get_metadata(const vrell_io::client::Path& base,
                            const vrell_table::format::manifest::Manifest& manifest) const;
  void insert_metadata(const vrell_io::client::Path& base,
                       const vrell_table::format::manifest::Manifest& manifest,
                       MetadataList list) const;

  CacheStatistics statistics() const;
  std::uint64_t capacity() const { return inner_->capacity(); }

 private:
  vrell_core::index_cache::IndexCache* inner_;
};

}  // namespace vrell::index::cache
