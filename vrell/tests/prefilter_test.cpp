// The prefilter of index searches over a dataset with deletion files and vanished fragments.

#include "vrell/index/prefilter.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell_core/row_id.hpp"

namespace vrell::index::prefilter {
namespace {

using vrell_core::make_row_id;
using vrell_core::error::ErrorKind;
using vrell_core::utils::roaring::Bitmap;
using Entry = vrell_table::format::index::Index;
namespace tivf = testing::ivf;

// No list leaves the bitmap unset, which is not the same as an empty list, whose bitmap is present
// and covers nothing.
Entry covering(std::optional<std::vector<std::uint32_t>> fragments) {
  Entry e;
  e.name = "vector_idx";
  if (fragments) {
    Bitmap b;
    for (const auto f : *fragments) b.add(f);
    e.fragment_bitmap = b;
  }
  return e;
}

// Fragments 0, 1 and 2 of 6 rows; fragment 1 has rows 1 and 3 deleted.
class PreFilterTest : public ::testing::Test {
 protected:
  // The dataset is opened last so that it includes the deletions.
  void SetUp() override {
    data_.commit({data_.fragment(0, {6}), data_.fragment(1, {6}), data_.fragment(2, {6})});
    data_.delete_rows(1, {1, 3});
    dataset_ = data_.open();
  }

  // The positions of `ids` that pass.
  std::vector<std::uint64_t> passing(const PreFilter& pf, const std::vector<std::uint64_t>& ids) {
    EXPECT_OK(pf.wait_for_ready());
    auto out = pf.filter_row_ids(ids);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint64_t>{};
  }

  testing::VectorDataset data_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_F(PreFilterTest, NothingToFilterIsEmpty) {
  // Neither fragment has deletions and there is no loader, so no mask is needed. Waiting on such a
  // filter still succeeds.
  const std::vector entries{covering({{0, 2}})};
  auto pf = PreFilter::create(dataset_, entries, nullptr);
  EXPECT_TRUE(pf->is_empty());
  EXPECT_OK(pf->wait_for_ready());
}

TEST_F(PreFilterTest, BlocksDeletedRowsOfCoveredFragmentsOnly) {
  const std::vector entries{covering({{0, 1}})};
  auto pf = PreFilter::create(dataset_, entries, nullptr);
  EXPECT_FALSE(pf->is_empty());
  // Positions 1 and 3 are the deleted rows. Position 2 has a deleted offset but in fragment 0, and
  // position 4 lies in fragment 2, which the entry does not cover, so both pass.
  const std::vector<std::uint64_t> ids{make_row_id(1, 0), make_row_id(1, 1), make_row_id(0, 1),
                                       make_row_id(1, 3), make_row_id(2, 3), make_row_id(1, 5)};
  EXPECT_EQ(passing(*pf, ids), (std::vector<std::uint64_t>{0, 2, 4, 5}));
  EXPECT_EQ(passing(*pf, {}), std::vector<std::uint64_t>{});
}

TEST_F(PreFilterTest, BlocksEveryRowOfAVanishedFragment) {
  // Fragment 7 is in the index's bitmap but not in the dataset. It is blocked as a whole, whatever
  // the offset, leaving only position 1.
  const std::vector entries{covering({{0, 7}})};
  auto pf = PreFilter::create(dataset_, entries, nullptr);
  const std::vector<std::uint64_t> ids{make_row_id(7, 0), make_row_id(0, 0),
                                       make_row_id(7, 123456)};
  EXPECT_EQ(passing(*pf, ids), (std::vector<std::uint64_t>{1}));
}

TEST_F(PreFilterTest, AnEntryWithoutBitmapCoversEveryFragmentId) {
  // The other entry covers only fragment 0, yet fragment 1's deletions are blocked.
  const std::vector entries{covering({{0}}), covering(std::nullopt)};
  // One entry without a bitmap widens the union to all three fragments of the dataset.
  EXPECT_EQ(covered_fragments(*dataset_, entries).cardinality(), 3u);
  auto pf = PreFilter::create(dataset_, entries, nullptr);
  EXPECT_EQ(passing(*pf, {make_row_id(1, 1), make_row_id(1, 2)}), (std::vector<std::uint64_t>{1}));
}

TEST_F(PreFilterTest, TheFilterMaskAndTheDeletionMaskCombine) {
  const std::vector entries{covering({{1}})};
  using vrell_core::utils::mask::RowIdMask;
  using vrell_core::utils::mask::RowIdTreeMap;
  // Row 1 is allowed but deleted, row 2 is allowed and live, and row 0 is live but not allowed. A
  // row must pass both masks, so only position 2 remains.
  auto allow = RowIdMask::from_allowed(
      RowIdTreeMap::from_row_ids(std::vector{make_row_id(1, 1), make_row_id(1, 2)}));
  auto pf = PreFilter::create(dataset_, entries, std::make_unique<tivf::FixedLoader>(allow));
  EXPECT_EQ(passing(*pf, {make_row_id(1, 0), make_row_id(1, 1), make_row_id(1, 2)}),
            (std::vector<std::uint64_t>{2}));
  // A filter that selects nothing lets nothing through.
  auto none = PreFilter::create(dataset_, entries,
                                std::make_unique<tivf::FixedLoader>(RowIdMask::from_allowed({})));
  // Both rows are live; it is the empty allow list that refuses them. An empty list differs from
  // having no list, which passes everything.
  EXPECT_TRUE(passing(*none, {make_row_id(0, 0), make_row_id(1, 0)}).empty());
  // A mask with neither list, and nothing to block: every row passes.
  const std::vector uncovered{covering({{0}})};
  auto all = PreFilter::create(dataset_, uncovered,
                               std::make_unique<tivf::FixedLoader>(RowIdMask::all_rows()));
  // Having a loader is enough to make the filter non-empty, even when its mask restricts nothing.
  EXPECT_FALSE(all->is_empty());
  // Each position is judged separately, so the repeated 5 is reported twice.
  EXPECT_EQ(passing(*all, {5, 9, 5}), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(PreFilterTest, FailuresAreReportedOnEveryWait) {
  auto failing = PreFilter::create(
      dataset_, std::vector{covering({{0}})},
      std::make_unique<tivf::FixedLoader>(std::unexpected(vrell_core::Error::io("plan broke"))));
  // The second wait must report the same failure: the first does not use it up or leave the filter
  // looking ready.
  for (int i = 0; i < 2; ++i) {
    auto waited = failing->wait_for_ready();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().kind(), ErrorKind::PrerequisiteFailed);
    EXPECT_NE(waited.error().message().find("plan broke"), std::string::npos);
  }
  // A failed wait does not count as ready, so filtering is still refused.
  auto refused = failing->filter_row_ids(std::vector<std::uint64_t>{1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "filter_row_ids called without call to wait_for_ready");

  // A deletion file that cannot be read.
  const auto deletions = dataset_->base.known_child("_deletions");
  ASSERT_OK_AND_ASSIGN(auto names, dataset_->object_store->read_dir(deletions));
  // Without this check, an empty directory would leave nothing to delete and the failure below
  // would not be set up.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    ASSERT_OK(dataset_->object_store->inner->delete_object(deletions.known_child(name)));
  }
  // A copy with a fresh session keeps any deletion data cached through dataset_ from hiding the
  // missing files.
  dataset::Dataset uncached = *dataset_;
  uncached.session = std::make_shared<session::Session>();
  auto unreadable = PreFilter::create(std::make_shared<const dataset::Dataset>(uncached),
                                      std::vector{covering({{1}})}, nullptr);
  EXPECT_ERROR_CODE(unreadable->wait_for_ready(), ErrorKind::PrerequisiteFailed);
  EXPECT_ERROR_CODE(unreadable->wait_for_ready(), ErrorKind::PrerequisiteFailed);
}

TEST_F(PreFilterTest, ConcurrentWaitsSeeOneMask) {
  const std::vector entries{covering({{1}})};
  auto pf = PreFilter::create(dataset_, entries, nullptr);
  // Sized before the threads start, so each thread writes its own slot without a lock and the
  // vector never reallocates.
  std::vector<std::vector<std::uint64_t>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // The slot number is captured by value because the loop goes on changing it. A failed wait
    // leaves the slot empty, which the comparison after the joins catches.
    threads.emplace_back([&, t] {
      if (pf->wait_for_ready()) {
        seen[t] = pf->filter_row_ids(std::vector{make_row_id(1, 1), make_row_id(1, 2)}).value();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, std::vector<std::uint64_t>{1});
}

TEST_F(PreFilterTest, DeletionMaskTaskOnlyWhenNeeded) {
  Bitmap clean;
  clean.add(0);
  clean.add(2);
  // Fragments 0 and 2 exist and have no deletions, so no task is returned at all.
  EXPECT_FALSE(PreFilter::create_deletion_mask(dataset_, clean).has_value());
  Bitmap with_deletions = clean;
  with_deletions.add(1);
  auto task = PreFilter::create_deletion_mask(dataset_, with_deletions);
  ASSERT_TRUE(task.has_value());
  // The mask is built when the task is called; creating the task only establishes that one is
  // needed.
  ASSERT_OK_AND_ASSIGN(auto map, (*task)());
  EXPECT_TRUE(map->contains(make_row_id(1, 3)));
  EXPECT_FALSE(map->contains(make_row_id(1, 2)));
  // Offset 3 is deleted in fragment 1 only, so the map must tell fragments apart.
  EXPECT_FALSE(map->contains(make_row_id(0, 3)));
}

}  // namespace
}  // namespace vrell::index::prefilter
