/*
 * Exercises the typed file-metadata cache, the LRU cache and the capacities a session hands to its
 * caches. The metadata tests go from single lookups to shared copies, failed loads, eviction and
 * four threads using one cache. Values are looked up by path together with their C++ type and come
 * back as shared pointers, which is why several checks compare pointers and not contents.
 */
#include "vrell_core/cache.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell_core/session.hpp"
#include "vrell_core/utils/lru_cache.hpp"

namespace vrell_core::cache {
namespace {

// This and PageTable exist to give one path two values of different types.
struct Metadata {
  int version;
};
struct PageTable {
  std::string pages;
};

TEST(FileMetadataCache, KeepsOneValuePerPathAndType) {
  const FileMetadataCache cache(16);
  EXPECT_EQ(cache.get<Metadata>("data/a.vrell"), nullptr);
  cache.insert("data/a.vrell", std::make_shared<Metadata>(Metadata{3}));
  cache.insert("data/a.vrell", std::make_shared<PageTable>(PageTable{"p"}));
  ASSERT_NE(cache.get<Metadata>("data/a.vrell"), nullptr);
  EXPECT_EQ(cache.get<Metadata>("data/a.vrell")->version, 3);
  EXPECT_EQ(cache.get<PageTable>("data/a.vrell")->pages, "p");
  // The path is present, but nothing of type int was stored under it, so the type is part of the
  // lookup.
  EXPECT_EQ(cache.get<int>("data/a.vrell"), nullptr);
  EXPECT_EQ(cache.get<Metadata>("data/b.vrell"), nullptr);
  // The same path and type again replaces the value: version 3 becomes 4.
  cache.insert("data/a.vrell", std::make_shared<Metadata>(Metadata{4}));
  EXPECT_EQ(cache.get<Metadata>("data/a.vrell")->version, 4);
}

TEST(FileMetadataCache, CopiesShareTheEntries) {
  const FileMetadataCache cache(4);
  const FileMetadataCache copy = cache;
  // Inserted through the copy and read through the original, which works only if both refer to one
  // store.
  copy.insert("x", std::make_shared<int>(1));
  EXPECT_NE(cache.get<int>("x"), nullptr);
}

TEST(FileMetadataCache, GetOrInsertLoadsOnceAndStoresNothingOnFailure) {
  const FileMetadataCache cache(16);
  int loads = 0;
  auto failing = cache.get_or_insert<Metadata>("f", [&]() -> Result<Metadata> {
    ++loads;
    return std::unexpected(Error::io("unreadable"));
  });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message(), "unreadable");
  // The failed load left no entry behind, so the next call for "f" has to run its loader.
  EXPECT_EQ(cache.get<Metadata>("f"), nullptr);

  auto load = [&]() -> Result<Metadata> {
    ++loads;
    return Metadata{7};
  };
  ASSERT_OK_AND_ASSIGN(auto first, cache.get_or_insert<Metadata>("f", load));
  ASSERT_OK_AND_ASSIGN(auto second, cache.get_or_insert<Metadata>("f", load));
  EXPECT_EQ(first.get(), second.get());
  // One load failed and one succeeded; the third call found the stored value and ran no loader.
  EXPECT_EQ(loads, 2);
}

TEST(FileMetadataCache, StaysWithinItsCapacityAndEvictedValuesLive) {
  const FileMetadataCache cache(3);
  // The test's own reference keeps this value alive after the cache drops its entry.
  auto kept = std::make_shared<int>(0);
  cache.insert("p0", kept);
  for (int i = 1; i < 50; ++i) cache.insert("p" + std::to_string(i), std::make_shared<int>(i));
  EXPECT_LE(cache.size(), 3u);
  EXPECT_EQ(*kept, 0);
  // With capacity zero an insert is accepted but nothing can be found afterwards.
  const FileMetadataCache none(0);
  none.insert("x", std::make_shared<int>(1));
  EXPECT_EQ(none.get<int>("x"), nullptr);
}

TEST(FileMetadataCache, ConcurrentUseIsSafe) {
  const FileMetadataCache cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // 7 and 100 share no factor, so each thread walks through all 100 paths, five times in its
        // 500 steps. That is more than the 64 entries allowed, so loads, hits and evictions
        // overlap.
        const std::string path = "p" + std::to_string((i * 7 + t) % 100);
        auto r = cache.get_or_insert<int>(path, [&]() -> Result<int> { return i; });
        EXPECT_TRUE(r.has_value());
        (void)cache.get<int>(path);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 64u);
}

TEST(LruCache, EvictsTheLeastRecentlyUsedEntryOfAShard) {
  utils::LruCache<int, int> cache(1);
  // With room for one entry, inserting key 2 must push out key 1.
  cache.insert(1, 10);
  cache.insert(2, 20);
  EXPECT_FALSE(cache.get(1).has_value());
  EXPECT_EQ(*cache.get(2), 20);
  utils::LruCache<int, int, std::hash<int>> two(2);  // two shards of one entry
  EXPECT_EQ(two.capacity(), 2u);
}

TEST(Session, DefaultsToTwoHundredFiftySixEntriesEach) {
  const session::Session s;
  EXPECT_EQ(s.index_cache.capacity(), 256u);
  EXPECT_EQ(s.file_metadata_cache.capacity(), 256u);
  EXPECT_EQ(s.debug(), "Session()");
  const session::Session custom(5, 9);
  EXPECT_EQ(custom.index_cache.capacity(), 5u);
  EXPECT_EQ(custom.file_metadata_cache.capacity(), 9u);
  EXPECT_EQ(custom.index_cache.stats().hits, 0u);
  EXPECT_EQ(custom.index_cache.stats().misses, 0u);
  EXPECT_EQ(custom.index_cache.scalar_cache().size(), 0u);
  // The inner metadata cache takes the index cache's capacity, 5, and not the 9 given for file
  // metadata.
  EXPECT_EQ(custom.index_cache.metadata_cache().capacity(), 5u);
}

}  // namespace
}  // namespace vrell_core::cache
