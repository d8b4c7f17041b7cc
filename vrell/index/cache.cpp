/*
 * Turns typed lookups and inserts into calls on the three caches of the session's shared cache
 * object: scalar indexes, vector indexes and metadata lists. Scalar and vector callers bring their
 * own text key, while metadata keys are derived here from path and manifest, so that lookup and
 * insert agree. A miss is reported as a null pointer, and loading the value and inserting it is
 * left to the caller. The methods are const because they change only what `inner_` points at.
 */
#include "vrell/index/cache.hpp"

#include <fmt/format.h>

namespace vrell::index::cache {

// The suffix keeps a partition's key distinct from the bare uuid that names the whole index.
std::string partition_key(std::string_view uuid, std::uint32_t partition) {
  return fmt::format("{}-ivf-{}", uuid, partition);
}

std::string metadata_key(const vrell_io::client::Path& base,
                         const vrell_table::format::manifest::Manifest& manifest) {
  // Nanoseconds since 1970 fit 64 bits until 2554.
  return fmt::format("{}:{}:{}:{}", base.to_string(), manifest.version,
                     static_cast<std::uint64_t>(manifest.timestamp_nanos),
                     manifest.transaction_file.value_or(""));
}

ScalarIndexPtr IndexCache::get_scalar(std::string_view key) const {
  auto hit = inner_->scalar_cache().get(std::string(key));
  return hit ? std::move(*hit) : nullptr;
}

void IndexCache::insert_scalar(std::string_view key, ScalarIndexPtr index) const {
  inner_->scalar_cache().insert(std::string(key), std::move(index));
}

VectorIndexPtr IndexCache::get_vector(std::string_view key) const {
  auto hit = inner_->vector_cache().get(std::string(key));
  return hit ? std::move(*hit) : nullptr;
}

void IndexCache::insert_vector(std::string_view key, VectorIndexPtr index) const {
  inner_->vector_cache().insert(std::string(key), std::move(index));
}

MetadataList IndexCache::get_metadata(const vrell_io::client::Path& base,
                                      const vrell_table::format::manifest::Manifest& manifest) const {
  // Uses the same key function as insert_metadata; a change to the key's parts must reach both.
  // Scalar and vector lookups leave the counters alone.
  auto hit = inner_->metadata_cache().get(metadata_key(base, manifest));
  auto& stats = inner_->stats();
  if (!hit) {
    ++stats.misses;
    return nullptr;
  }
  ++stats.hits;
  return std::move(*hit);
}

void IndexCache::insert_metadata(const vrell_io::client::Path& base,
                                 const vrell_table::format::manifest::Manifest& manifest,
                                 MetadataList list) const {
  inner_->metadata_cache().insert(metadata_key(base, manifest), std::move(list));
}

CacheStatistics IndexCache::statistics() const {
  const auto& stats = inner_->stats();
  // The two counters are loaded one after the other, so under concurrent lookups the pair need not
  // describe a single moment.
  return {stats.hits.load(), stats.misses.load()};
}

}  // namespace vrell::index::cache
