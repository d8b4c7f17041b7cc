// The typed index cache over a session: keys, bounds, sharing and the metadata counters.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "platform/testing/assert.hpp"
#include "vrell/index/cache.hpp"

namespace vrell::index::cache {
namespace {

using vrell_io::client::Path;

// The cache calls nothing on what it holds; a stand-in index is enough.
class StandIn final : public vector::traits::VectorIndex {
 public:
  // The tests tell entries apart by pointer, so the fixed or empty results of these overrides
  // don't affect any expectation.
  std::string debug() const override { return "StandIn"; }
  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }
  vrell_core::Result<nlohmann::ordered_json> statistics() const override {
    return nlohmann::ordered_json{};
  }
  vrell_core::Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags() const override {
    return vrell_core::utils::roaring::Bitmap();
  }
  vrell_core::Result<vector::traits::BatchPtr> search(
      const vector::traits::Query&, const vector::traits::PreFilterPtr&) const override {
    return vector::traits::empty_search_result();
  }
  bool is_loadable() const override { return false; }
  bool use_residual() const override { return false; }
  vrell_core::Result<void> check_can_remap() const override { return {}; }
  vrell_core::Result<std::unique_ptr<VectorIndex>> load(vector::traits::ReaderPtr, std::uint64_t,
                                                        std::uint64_t) const override {
    return std::unexpected(vrell_core::Error::index("no"));
  }
  vrell_core::Result<void> remap(const vector::traits::RowIdMap&) override { return {}; }
  vector::traits::DistanceType metric_type() const override {
    return vector::traits::DistanceType::L2;
  }
};

// Used as the key of a whole index, and as the prefix of its partitions' keys.
constexpr const char* kUuid = "0f7c2b5e-9d1a-4c3b-8e2f-6a5b4c3d2e1f";

TEST(IndexCacheKeys, PartitionAndMetadataForms) {
  EXPECT_EQ(partition_key("abc", 3), "abc-ivf-3");
  EXPECT_EQ(partition_key(kUuid, 17), std::string(kUuid) + "-ivf-17");
  vrell_table::format::manifest::Manifest manifest;
  manifest.version = 3;
  // The time must reach the key as an exact integer. It has 19 digits, more than a double can
  // hold, so a conversion through floating point would change the last ones and the expected text
  // would no longer match.
  manifest.timestamp_nanos = 1700000000123456789;
  // With no transaction file the key still ends in the colon that would come before its name.
  EXPECT_EQ(metadata_key(Path::from_text("data/a.vrell").value(), manifest),
            "data/a.vrell:3:1700000000123456789:");
  // Setting the transaction file only adds to the end of the key; path, version and time keep
  // their places.
  manifest.transaction_file = "2-9d1a4c3b.txn";
  EXPECT_EQ(metadata_key(Path::from_text("data/a.vrell").value(), manifest),
            "data/a.vrell:3:1700000000123456789:2-9d1a4c3b.txn");
}

TEST(IndexCache, WholeIndexAndPartitionAreTwoEntriesSharedNotCopied) {
  session::Session session(8, 8);
  const IndexCache cache(session);
  auto whole = std::make_shared<StandIn>();
  auto part = std::make_shared<StandIn>();
  cache.insert_vector(kUuid, whole);
  cache.insert_vector(partition_key(kUuid, 0), part);
  EXPECT_EQ(cache.get_vector(kUuid), whole);
  EXPECT_EQ(cache.get_vector(partition_key(kUuid, 0)), part);
  // A partition that was never inserted comes back as a null pointer, even though the whole index
  // and partition 0 are present.
  EXPECT_EQ(cache.get_vector(partition_key(kUuid, 1)), nullptr);
  // The lookup that missed has added nothing: the two inserts are still the only entries.
  EXPECT_EQ(session.index_cache.vector_cache().size(), 2u);
  // A later insert under the same key replaces the value.
  auto again = std::make_shared<StandIn>();
  cache.insert_vector(kUuid, again);
  EXPECT_EQ(cache.get_vector(kUuid), again);
}

TEST(IndexCache, BoundedByEntriesAndEvictedValuesStayAlive) {
  // The first number is the one that bounds the index entries, as `capacity()` confirms at the
  // end.
  session::Session session(2, 256);
  const IndexCache cache(session);
  std::vector<std::shared_ptr<StandIn>> held;
  for (int i = 0; i < 5; ++i) {
    // `held` owns each value too, so an eviction drops the cache's reference and not the object.
    held.push_back(std::make_shared<StandIn>());
    cache.insert_vector(partition_key(kUuid, static_cast<std::uint32_t>(i)), held.back());
  }
  // An upper limit, not an exact size: the test doesn't depend on which of the five entries the
  // cache keeps, or on both places being filled.
  EXPECT_LE(session.index_cache.vector_cache().size(), 2u);
  int present = 0;
  for (int i = 0; i < 5; ++i) {
    // Each key is asked for again, so the bound is checked through lookups as well as through the
    // reported size.
    if (cache.get_vector(partition_key(kUuid, static_cast<std::uint32_t>(i)))) ++present;
  }
  EXPECT_LE(present, 2);
  for (const auto& h : held) EXPECT_EQ(h.use_count() >= 1, true);
  EXPECT_EQ(cache.capacity(), 2u);
}

// Sets just the three manifest fields that go into a metadata key; the path is passed separately.
// The default transaction name lets a test change the version or the time alone.
vrell_table::format::manifest::Manifest version_of(std::uint64_t version,
                                                   std::uint64_t committed_at,
                                                   std::string transaction = "t.txn") {
  vrell_table::format::manifest::Manifest manifest;
  manifest.version = version;
  manifest.timestamp_nanos = committed_at;
  manifest.transaction_file = std::move(transaction);
  return manifest;
}

TEST(IndexCache, MetadataKeyedByPathVersionCommitTimeAndTransactionWithCounts) {
  // Room enough that no shard of the cache evicts one of these few entries.
  session::Session session(256, 256);
  const IndexCache cache(session);
  const Path a = Path::from_text("a").value();
  const Path b = Path::from_text("b").value();
  const auto v3 = version_of(3, 100);
  // The lists differ in length, but the lookups compare pointers, so a hit must return the very
  // list that was inserted.
  auto list_a = std::make_shared<const std::vector<vrell_table::format::index::Index>>(1);
  auto list_b = std::make_shared<const std::vector<vrell_table::format::index::Index>>(2);
  // This lookup comes before any insert and is the first of the misses counted below.
  EXPECT_EQ(cache.get_metadata(a, v3), nullptr);
  cache.insert_metadata(a, v3, list_a);
  // Same manifest, other path: both lists must be kept, since the path is part of the key.
  cache.insert_metadata(b, v3, list_b);
  EXPECT_EQ(cache.get_metadata(a, v3), list_a);
  EXPECT_EQ(cache.get_metadata(b, v3), list_b);
  EXPECT_EQ(cache.get_metadata(a, version_of(4, 100)), nullptr);
  // Version 3 of a table made again at the same path.
  EXPECT_EQ(cache.get_metadata(a, version_of(3, 200)), nullptr);
  // ... committed in the same nanosecond (or by a writer that records no time): its transaction
  // file, named with a fresh uuid, still differs.
  EXPECT_EQ(cache.get_metadata(a, version_of(3, 100, "other.txn")), nullptr);
  // Two hits, for `a` and `b` at version 3. Four misses: the lookup before the insert, version 4,
  // commit time 200 and the other transaction. Another lookup added above this line changes these
  // counts.
  EXPECT_EQ(cache.statistics(), (CacheStatistics{2, 4}));
  // Another session sees none of it.
  session::Session other(8, 8);
  // `IndexCache` is only a view of a session, so a temporary one is enough; the entries belong to
  // the session.
  EXPECT_EQ(IndexCache(other).get_metadata(a, v3), nullptr);
}

}  // namespace
}  // namespace vrell::index::cache
