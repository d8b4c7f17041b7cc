// The index nearest-neighbour node: construction checks, display, deltas searched with one
// prefilter, failing deltas as stream items, and the two filter loaders.

#include <gtest/gtest.h>

#include "platform/query/memory_exec.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/io/exec/knn.hpp"
#include "vrell/tests/exec_fixtures.hpp"
#include "vrell/tests/ivf_dataset_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"

namespace vrell::io::exec::knn {
namespace {

namespace pq = platform::query;
namespace tivf = testing::ivf;
using vrell_core::error::ErrorKind;
using vrell_core::utils::mask::RowIdMask;
using vrell_core::utils::mask::RowIdTreeMap;
using Source = KNNIndexExec::PreFilterSource;

// Three fragments of 8 rows, each indexed by its own delta of "vector_idx".
class KNNIndexExecTest : public ::testing::Test {
 protected:
  // The rows are committed before the deltas are built over them, and the dataset is opened only
  // after the index commit, so its `load_indices` sees all three entries. `entries_` is a copy
  // that tests can shorten or alter.
  void SetUp() override {
    data_.commit({data_.fragment(0, {8}), data_.fragment(1, {8}), data_.fragment(2, {8})});
    std::vector<vrell_table::format::index::Index> entries;
    for (std::uint32_t f = 0; f < 3; ++f) {
      tivf::IndexSpec spec;
      // Two partitions, matched by `nprobes = 2` in `query()`, so a search probes as many
      // partitions as a delta has.
      spec.partitions = 2;
      spec.fragments = std::vector{f};
      entries.push_back(tivf::write_dataset_index(data_, spec).entry);
    }
    tivf::commit_indices(data_, entries);
    dataset_ = data_.open();
    entries_ = *dataset_->load_indices().value();
  }

  // `refine` multiplies the search limit: k = 10 with refine = 5 lets a search return 50 rows.
  // Left empty, the limit is k itself.
  Query query(std::size_t k, std::optional<std::uint32_t> refine = std::nullopt) const {
    Query q;
    q.column = "vector";
    q.key = testing::float_array(testing::vector_of(3));
    q.k = k;
    q.nprobes = 2;
    q.refine_factor = refine;
    return q;
  }

  // Drains the plan and keeps error items beside the batches, so a caller can count failures after
  // the stream has ended. A plan that does not start records a test failure and gives an empty
  // vector; ASSERT macros cannot be used in a function that returns a value.
  std::vector<pq::Result<pq::BatchPtr>> items(const pq::PlanPtr& plan) {
    std::vector<pq::Result<pq::BatchPtr>> out;
    auto stream = vrell_query::exec::execute_plan(plan, {}, pool_);
    EXPECT_TRUE(stream.has_value());
    if (!stream) return out;
    while (auto item = (*stream)->next()) out.push_back(std::move(*item));
    return out;
  }

  testing::VectorDataset data_;
  std::shared_ptr<const dataset::Dataset> dataset_;
  std::vector<vrell_table::format::index::Index> entries_;
  vrell_core::utils::runtime::ThreadPool pool_{"knn-index-test", 2};
};

TEST_F(KNNIndexExecTest, ConstructionChecks) {
  // The query itself is valid here, so the empty index list is the only reason for the refusal.
  auto none = KNNIndexExec::try_new(dataset_, {}, query(3), {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "KNNIndexExec node: no index found for query");
  Query other = query(3);
  // Only the column name differs from a working query, and the full list of deltas is passed.
  other.column = "nope";
  auto missing = KNNIndexExec::try_new(dataset_, entries_, other, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "KNNIndexExec node: query column nope does not exist in dataset.");
}

TEST_F(KNNIndexExecTest, DisplayAndStatisticsCountTheSearchLimit) {
  // Two of the three deltas, so that "deltas=2" can only come from the list handed to the node and
  // not from the dataset.
  auto two = std::vector(entries_.begin(), entries_.begin() + 2);
  ASSERT_OK_AND_ASSIGN(auto refined, KNNIndexExec::try_new(dataset_, two, query(10, 5), {}));
  EXPECT_EQ(refined->display(pq::DisplayFormat::kDefault),
            "KNNIndex: name=vector_idx, k=50, deltas=2");
  ASSERT_OK_AND_ASSIGN(auto plain, KNNIndexExec::try_new(dataset_, two, query(10), {}));
  EXPECT_EQ(plain->display(pq::DisplayFormat::kDefault),
            "KNNIndex: name=vector_idx, k=10, deltas=2");
  // An estimate: the 24 rows of the dataset are fewer than the 50 the search may return.
  ASSERT_OK_AND_ASSIGN(auto stats, refined->statistics());
  EXPECT_FALSE(stats.num_rows.is_exact());
  // 10 * 5 = 50: the estimate is not multiplied by the two deltas, which would give 100.
  EXPECT_EQ(stats.num_rows.value, 50u);
  std::int64_t rows = 0;
  for (const auto& item : items(refined)) {
    ASSERT_TRUE(item.has_value()) << item.error().to_string();
    rows += (*item)->num_rows();
  }
  // Two deltas of 8 rows hold 16 rows at most, so the real count stays below the estimate.
  EXPECT_LT(rows, 50);
  // Without a prefilter source the node is a leaf; with one, the source's plan is its single
  // child.
  EXPECT_TRUE(plain->children().empty());
  // The order of the two columns matters: other tests here read the row ids by position, as column
  // 1.
  EXPECT_EQ(plain->schema()->field(0)->name(), "_distance");
  EXPECT_EQ(plain->schema()->field(1)->name(), "_rowid");
}

TEST_F(KNNIndexExecTest, OneBatchPerDeltaAndFailuresAsItems) {
  ASSERT_OK_AND_ASSIGN(auto node, KNNIndexExec::try_new(dataset_, entries_, query(4), {}));
  auto got = items(node);
  // k = 4 is less than the 8 rows of a delta, so each can fill its limit: three batches of 4 rows,
  // where a merged answer would have 4 rows in all.
  ASSERT_EQ(got.size(), 3u);
  std::set<std::uint32_t> fragments;
  for (const auto& item : got) {
    ASSERT_OK(item);
    EXPECT_EQ((*item)->num_rows(), 4);  // each delta's own candidates, not merged
    const auto& ids = static_cast<const arrow::UInt64Array&>(*(*item)->column(1));
    // A row id carries its fragment number in the upper 32 bits, so the shift tells which delta
    // made the batch. One id per batch is enough, as a delta covers a single fragment. The set
    // leaves the order of the deltas open.
    fragments.insert(static_cast<std::uint32_t>(ids.Value(0) >> 32));
  }
  EXPECT_EQ(fragments, (std::set<std::uint32_t>{0, 1, 2}));

  auto broken = entries_;
  broken[1].uuid = vrell_table::format::uuid::Uuid::new_v4().value();  // no such files
  // Construction still succeeds with the unknown uuid; the failure appears only once the stream is
  // read.
  ASSERT_OK_AND_ASSIGN(auto partly, KNNIndexExec::try_new(dataset_, broken, query(4), {}));
  int failures = 0;
  for (const auto& item : items(partly)) {
    if (item) continue;
    ++failures;
    // `rfind` with position 0 can match only at the start, which makes this a prefix test and
    // leaves the rest of the message free.
    EXPECT_EQ(item.error().message().rfind("Failed to calculate KNN: ", 0), 0u);
  }
  EXPECT_EQ(failures, 1);
}

TEST_F(KNNIndexExecTest, FilteredRowIdsRestrictEveryDelta) {
  auto schema = arrow::schema({vrell_core::row_id_field()});
  arrow::UInt64Builder b;
  ASSERT_TRUE(b.AppendValues({vrell_core::make_row_id(0, 2), vrell_core::make_row_id(2, 5)}).ok());
  // The null must neither fail the search nor let a further row through: three input rows, two ids
  // expected.
  ASSERT_TRUE(b.AppendNull().ok());
  auto batch = arrow::RecordBatch::Make(schema, 3, {b.Finish().ValueOrDie()});
  Source source{Source::Kind::kFilteredRowIds, pq::MemoryExec::make(schema, {{batch}})};
  // All three deltas share this one source. Fragment 1 has no allowed row, so its delta must add
  // nothing and still not fail, and k = 4 is not filled up with rows outside the filter.
  ASSERT_OK_AND_ASSIGN(auto node, KNNIndexExec::try_new(dataset_, entries_, query(4), source));
  EXPECT_EQ(node->children().size(), 1u);
  std::vector<std::uint64_t> found;
  for (const auto& item : items(node)) {
    ASSERT_OK(item);
    const auto& ids = static_cast<const arrow::UInt64Array&>(*(*item)->column(1));
    for (std::int64_t i = 0; i < ids.length(); ++i) found.push_back(ids.Value(i));
  }
  // Sorting makes the comparison independent of the order in which the deltas answer; by id,
  // fragment 0 comes before fragment 2.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::uint64_t>{vrell_core::make_row_id(0, 2),
                                               vrell_core::make_row_id(2, 5)}));
}

// Takes results instead of batches, so a test can place an error in the middle of a loader's
// input.
pq::BoxedStream stream_of(std::vector<pq::Result<pq::BatchPtr>> items, pq::SchemaPtr schema) {
  return pq::memory_stream(std::move(schema), std::move(items));
}

TEST(FilterLoaders, FilteredRowIds) {
  auto schema = arrow::schema({vrell_core::row_id_field()});
  arrow::UInt64Builder b;
  ASSERT_TRUE(b.Append(4).ok());
  ASSERT_TRUE(b.AppendNull().ok());
  auto batch = arrow::RecordBatch::Make(schema, 2, {b.Finish().ValueOrDie()});
  ASSERT_OK_AND_ASSIGN(auto mask, FilteredRowIdsToPrefilter(stream_of({batch}, schema)).load());
  EXPECT_EQ(mask,
            RowIdMask::from_allowed(RowIdTreeMap::from_row_ids(std::vector<std::uint64_t>{4})));
  // No batches means an allow list with nothing in it, not a missing filter. The selection vector
  // loader treats the same input as an error.
  ASSERT_OK_AND_ASSIGN(auto empty, FilteredRowIdsToPrefilter(stream_of({}, schema)).load());
  EXPECT_EQ(empty, RowIdMask::from_allowed({}));
  EXPECT_ERROR_CODE(
      FilteredRowIdsToPrefilter(stream_of({std::unexpected(pq::Error::execution("x"))}, schema))
          .load(),
      ErrorKind::IO);
  // The name is right and only the type is signed, so the rejection comes from the type check.
  auto wrong = arrow::schema({arrow::field("_rowid", arrow::int64())});
  arrow::Int64Builder ib;
  ASSERT_TRUE(ib.Append(1).ok());
  EXPECT_ERROR_CODE(
      FilteredRowIdsToPrefilter(
          stream_of({arrow::RecordBatch::Make(wrong, 1, {ib.Finish().ValueOrDie()})}, wrong))
          .load(),
      ErrorKind::Internal);
}

TEST(FilterLoaders, SelectionVector) {
  auto schema = arrow::schema({arrow::field("result", arrow::binary())});
  auto batch_of = [&](const RowIdMask& mask) {
    auto array = mask.into_arrow().value();
    return arrow::RecordBatch::Make(schema, array->length(), {array});
  };
  // The two masks differ, one blocking row 9 and the other allowing nothing. A result equal to
  // `first` therefore shows that the second batch has no influence.
  const RowIdMask first =
      RowIdMask::from_block(RowIdTreeMap::from_row_ids(std::vector<std::uint64_t>{9}));
  const RowIdMask second = RowIdMask::from_allowed({});
  ASSERT_OK_AND_ASSIGN(
      auto mask,
      SelectionVectorToPrefilter(stream_of({batch_of(first), batch_of(second)}, schema)).load());
  EXPECT_EQ(mask, first);
  auto nothing = SelectionVectorToPrefilter(stream_of({}, schema)).load();
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(),
            "Selection vector source for prefilter did not yield any batches");
  auto ints = arrow::schema({arrow::field("result", arrow::int64())});
  arrow::Int64Builder ib;
  ASSERT_TRUE(ib.Append(1).ok());
  auto wrong = SelectionVectorToPrefilter(
                   stream_of({arrow::RecordBatch::Make(ints, 1, {ib.Finish().ValueOrDie()})}, ints))
                   .load();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "Expected selection vector input to yield binary arrays but got int64");
}

}  // namespace
}  // namespace vrell::io::exec::knn
