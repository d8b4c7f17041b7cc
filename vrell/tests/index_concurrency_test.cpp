// Lookups, opens and queries through scalar indexes from several threads on one shared session
// whose cache holds two entries, so that entries are evicted and loaded again while other
// threads use them. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/io/exec/scalar_index.hpp"
#include "vrell/tests/index_fixtures.hpp"

namespace vrell::testing {
namespace {

TEST(IndexConcurrencyTest, SharedSessionServesConcurrentLookupsOpensAndQueries) {
  IndexedTable table;
  // Ids 0 to 299 at 100 rows per file give three fragments, the cardinality each thread expects.
  dataset::Dataset ds = table.write({id_name_batch(0, 300)}, /*rows_per_file=*/100);
  IndexedTable::btree(ds, "id");
  IndexedTable::btree(ds, "name");
  IndexedTable::btree(ds, "id", "id_again");
  // The session must be replaced before the shared copy is made, or the threads would use the old
  // one. Three indexes compete for its two places.
  ds.session = vrell::session::new_session(2, 2);
  const auto shared = std::make_shared<const dataset::Dataset>(ds);
  ASSERT_OK_AND_ASSIGN(auto entries, ds.load_indices());
  ASSERT_EQ(entries->size(), 3u);

  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  // Threads only count their failures; the main thread asserts once, after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // In round 0 threads 0 to 5 take entries 0, 1, 2, 0, 1, 2, and each moves on by one per
        // round.
        const auto& entry = (*entries)[static_cast<std::size_t>((t + round) % 3)];
        auto listed = shared->load_indices();
        auto info = shared->scalar_index_info();
        auto generic = shared->open_generic_index("id", entry.uuid.to_string());
        // A failed open becomes an error here, so checking `frags` covers both steps.
        auto frags = generic ? (*generic)->calculate_included_frags()
                             : vrell_core::Result<vrell_core::utils::roaring::Bitmap>(
                                   std::unexpected(vrell_core::Error::internal("not opened")));
        dataset::scanner::Scanner scan(shared);
        // Round 0 asks for id >= 290 and expects 10 rows; round 19 asks for id >= 271 and expects
        // 29.
        const bool scanned = scan.filter("id >= " + std::to_string(290 - round)).has_value() &&
                             scanned_ids(scan).size() == static_cast<std::size_t>(10 + round);
        if (!listed || (*listed)->size() != 3 || !info || !frags || frags->cardinality() != 3 ||
            !scanned) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vrell::testing
