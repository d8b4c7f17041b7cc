// The flat nearest-neighbour node: the exact top k over a fragment scan with deletions, for each
// metric, against a brute-force reference; construction errors, display, statistics, empty and
// failing inputs, an input that already has "_distance".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/query/memory_exec.hpp"
#include "vrell/io/exec/knn.hpp"
#include "vrell/io/exec/scan.hpp"
#include "vrell/tests/exec_fixtures.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::io::exec::knn {
namespace {

namespace pq = platform::query;
using testing::DatasetMaker;
using testing::ItemsExec;
using vrell_linalg::distance::DistanceType;

// Vector width, which also appears as [4] in the expected type names. random_vector draws its four
// values by hand, so a new width must be carried over there.
constexpr int kDim = 4;

// The item field's name is part of the type's text, and the error messages checked below contain
// it.
std::shared_ptr<arrow::DataType> vector_type(std::shared_ptr<arrow::DataType> item = arrow::float32()) {
  return arrow::fixed_size_list(arrow::field("item", std::move(item)), kDim);
}

std::shared_ptr<arrow::Schema> vector_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("vector", vector_type())});
}

/// Rows (id, vector) with the vectors given row by row.
pq::BatchPtr vector_batch(const std::vector<std::int64_t>& ids,
                          const std::vector<std::array<float, kDim>>& vectors) {
  arrow::Int64Builder id;
  arrow::FloatBuilder values;
  // The values are appended flat, row after row, so row r starts at value 4 * r. Both arguments
  // need the same length, because the ids set the row count for the vectors too.
  for (std::size_t r = 0; r < ids.size(); ++r) {
    (void)id.Append(ids[r]);
    for (const float v : vectors[r]) (void)values.Append(v);
  }
  auto list = std::make_shared<arrow::FixedSizeListArray>(
      vector_type(), static_cast<std::int64_t>(ids.size()), values.Finish().ValueOrDie());
  return arrow::RecordBatch::Make(vector_schema(), static_cast<std::int64_t>(ids.size()),
                                  {id.Finish().ValueOrDie(), list});
}

// Braces evaluate their elements from left to right, so the draws happen in a fixed order.
std::array<float, kDim> random_vector(std::mt19937& random) {
  std::uniform_real_distribution<float> value(-1, 1);
  return {value(random), value(random), value(random), value(random)};
}

// The reference works in double and widens before it multiplies. For the three metrics alike,
// smaller means nearer, so one ascending sort serves them.
double distance(DistanceType metric, const std::array<float, kDim>& q,
                const std::array<float, kDim>& v) {
  double dot = 0, qq = 0, vv = 0, l2 = 0;
  for (int d = 0; d < kDim; ++d) {
    dot += double{q[d]} * v[d];
    qq += double{q[d]} * q[d];
    vv += double{v[d]} * v[d];
    l2 += (double{q[d]} - v[d]) * (double{q[d]} - v[d]);
  }
  // L2 is the squared distance, with no root taken.
  if (metric == DistanceType::L2) return l2;
  if (metric == DistanceType::Dot) return -dot;
  // Neither vector may be zero here: the division would give NaN, which has no place in a sort.
  return 1 - dot / std::sqrt(qq * vv);
}

// The key is a flat array of four floats, not a list array with one row.
std::shared_ptr<arrow::Array> key_of(const std::array<float, kDim>& q) {
  arrow::FloatBuilder b;
  (void)b.AppendValues(q.data(), kDim);
  return b.Finish().ValueOrDie();
}

std::vector<std::int64_t> ids_of(const pq::BatchPtr& batch) {
  std::vector<std::int64_t> out;
  // Looks the column up by name, so it works wherever the ids stand in the batch. The cast needs
  // them to be 64-bit integers.
  const auto& ids = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("id"));
  for (std::int64_t i = 0; i < ids.length(); ++i) out.push_back(ids.Value(i));
  return out;
}

// Writes random vectors to real files and remembers them in rows_, so that scans of the dataset
// can be checked against a brute-force search. The order is fixed: build the fragments, commit
// them, delete rows, then scan.
class KnnExecTest : public testing::PlanTest {
 protected:
  // The file writer and the fragment's file entry take the schema from the maker, so it must be
  // set before the first fragment is built.
  void SetUp() override { maker_.schema() = testing::engine_schema(*vector_schema()); }

  /// A fragment of the given file batches of random vectors; ids count from `first_id`.
  vrell_table::format::fragment::Fragment fragment(std::uint64_t id,
                                                   const std::vector<std::uint32_t>& batch_rows) {
    const std::string name = "v" + std::to_string(id) + ".vrell";
    auto writer = vrell_file::writer::FileWriter::try_new(
        *maker_.store(), maker_.base().known_child("data").known_child(name), maker_.schema(), {},
        std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
    EXPECT_TRUE(writer.has_value());
    std::uint64_t rows = 0;
    for (const std::uint32_t n : batch_rows) {
      std::vector<std::int64_t> ids;
      std::vector<std::array<float, kDim>> vectors;
      for (std::uint32_t r = 0; r < n; ++r) {
        // Fragment 2 with batches {17, 1} gets the ids 2000 to 2017. A fragment must stay within
        // 1000 rows, or its ids would run into the next one's. In fragment 0 an id equals its row
        // offset.
        ids.push_back(static_cast<std::int64_t>(id * 1000 + rows + r));
        vectors.push_back(random_vector(random_));
        // Kept for reference(), which never reads the files.
        rows_[ids.back()] = vectors.back();
      }
      EXPECT_OK(writer->write(std::vector{vector_batch(ids, vectors)}));
      rows += n;
    }
    // The writer must be finished before the file is listed in a fragment that a scan will open.
    EXPECT_OK(writer->finish());
    vrell_table::format::fragment::Fragment f(id);
    f.add_file(name, maker_.schema());
    f.physical_rows = rows;
    return f;
  }
  // Opens the dataset anew on each call, so a scan sees the deletions made before it.
  pq::PlanPtr scan(bool deletions_as_nulls) {
    scan::ScanOptions o;
    o.dataset = open(maker_);
    o.fragments = o.dataset->manifest->fragments;
    o.projection = testing::projection_of(*o.dataset, {"id", "vector"});
    // Smaller than the 40, 25, 30 and 17 row batches on disk, so the search has to merge its best
    // rows over many input batches.
    o.read_size = 16;
    o.batch_readahead = 3;
    o.with_row_id = true;
    o.with_make_deletions_null = deletions_as_nulls;
    // The batches may arrive in any order, and the result must not depend on it.
    o.ordered_output = false;
    return scan::VrellScanExec::make(o);
  }
  /// The k live ids nearest to q, nearest first.
  std::vector<std::int64_t> reference(DistanceType metric, const std::array<float, kDim>& q,
                                      std::size_t k, const std::vector<std::int64_t>& deleted) {
    std::vector<std::pair<double, std::int64_t>> scored;
    for (const auto& [id, v] : rows_) {
      if (std::find(deleted.begin(), deleted.end(), id) == deleted.end()) {
        scored.emplace_back(distance(metric, q, v), id);
      }
    }
    // Pairs sort by distance first and by id on a tie, so the reference has one fixed order.
    std::sort(scored.begin(), scored.end());
    std::vector<std::int64_t> out;
    // With fewer live rows than k the result is simply shorter.
    for (std::size_t i = 0; i < std::min(k, scored.size()); ++i) out.push_back(scored[i].second);
    return out;
  }
  Query query(DistanceType metric, const std::array<float, kDim>& q, std::size_t k) {
    Query out;
    out.column = "vector";
    out.key = key_of(q);
    out.k = k;
    out.metric_type = metric;
    return out;
  }

  DatasetMaker maker_;
  // The fixed seed makes a run repeatable. Stored vectors and queries draw from the same
  // generator, so one more draw anywhere changes the values that follow.
  std::mt19937 random_{7};
  std::map<std::int64_t, std::array<float, kDim>> rows_;
};

TEST_P(KnnExecTest, GivesTheExactTopKAndNeverADeletedRow) {
  // Sizes 65, 30 and 18 add up to 113 rows. The last fragment ends with a batch of a single row.
  maker_.commit({fragment(0, {40, 25}), fragment(1, {30}), fragment(2, {17, 1})});
  std::vector<std::uint32_t> gone;
  std::vector<std::int64_t> deleted;
  // Every third row of fragment 0 goes: 0, 3, ... 63, which is 22 rows. The offsets serve as ids
  // too, since fragment 0 counts from 0.
  for (std::uint32_t o = 0; o < 65; o += 3) gone.push_back(o), deleted.push_back(o);
  maker_.delete_rows(0, gone);
  for (const auto metric : {DistanceType::L2, DistanceType::Cosine, DistanceType::Dot}) {
    // Both ways of scanning deleted rows must lead to the same ids.
    for (const bool nulls : {false, true}) {
      // 200 is more than the 113 - 22 = 91 live rows, so that case must return the 91 in order of
      // distance.
      for (const std::size_t k : {1u, 10u, 200u}) {
        const auto q = random_vector(random_);
        ASSERT_OK_AND_ASSIGN(auto node, KNNFlatExec::try_new(scan(nulls), query(metric, q, k)));
        const auto out = run(node);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(ids_of(out[0]), reference(metric, q, k, deleted))
            << vrell_linalg::distance::to_string(metric) << " nulls=" << nulls << " k=" << k;
        EXPECT_EQ(out[0]->schema()->field(out[0]->num_columns() - 1)->name(), "_distance");
      }
    }
  }
}

TEST_P(KnnExecTest, EmptyAndShortInputs) {
  const auto schema = vector_schema();
  // One partition without a batch.
  const auto empty = pq::MemoryExec::make(schema, {{}});
  ASSERT_OK_AND_ASSIGN(auto none, KNNFlatExec::try_new(empty, query(DistanceType::L2, {}, 10)));
  auto out = run(none);
  // An empty input still gives one batch, with no rows but the full schema, instead of a stream
  // that ends at once.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->num_rows(), 0);
  EXPECT_TRUE(out[0]->schema()->Equals(*none->schema()));

  const auto short_input = pq::MemoryExec::make(
      schema, {{vector_batch({1, 2}, {{1, 0, 0, 0}, {0, 0, 0, 0}}), vector_batch({3}, {{5, 5, 5, 5}})}});
  ASSERT_OK_AND_ASSIGN(auto three, KNNFlatExec::try_new(short_input, query(DistanceType::L2, {}, 10)));
  out = run(three);
  ASSERT_EQ(out.size(), 1u);
  // From the zero query, id 2 lies at 0, id 1 at 1 and id 3 at 4 * 25 = 100. The nearest two come
  // from the first batch in swapped order, and k = 10 adds nothing beyond the three rows.
  EXPECT_EQ(ids_of(out[0]), (std::vector<std::int64_t>{2, 1, 3}));
}

TEST_P(KnnExecTest, AnInputDistanceColumnKeepsItsPlaceWithNewDistances) {
  arrow::FloatBuilder old;
  (void)old.AppendValues({100.0f, 200.0f});
  // From the zero query the squared distances are 9 for id 1 and 1 for id 2, so the order flips.
  // The old values 100 and 200 would have kept it.
  const auto base = vector_batch({1, 2}, {{3, 0, 0, 0}, {1, 0, 0, 0}});
  const auto batch = arrow::RecordBatch::Make(
      arrow::schema({base->schema()->field(0), arrow::field("_distance", arrow::float32()),
                     base->schema()->field(1)}),
      2, {base->column(0), old.Finish().ValueOrDie(), base->column(1)});
  ASSERT_OK_AND_ASSIGN(auto node, KNNFlatExec::try_new(pq::MemoryExec::make(batch->schema(), {{batch}}),
                                                       query(DistanceType::L2, {}, 5)));
  // The node replaces the column where it stands and doesn't append a second "_distance".
  EXPECT_TRUE(node->schema()->Equals(*batch->schema()));
  const auto out = run(node);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(testing::column_names(out[0]), (std::vector<std::string>{"id", "_distance", "vector"}));
  const auto& d = static_cast<const arrow::FloatArray&>(*out[0]->column(1));
  EXPECT_EQ(ids_of(out[0]), (std::vector<std::int64_t>{2, 1}));
  EXPECT_FLOAT_EQ(d.Value(0), 1.0f);
  EXPECT_FLOAT_EQ(d.Value(1), 9.0f);
}

TEST_P(KnnExecTest, FailuresOfTheInputAreDistanceFailures) {
  const auto failing = std::make_shared<ItemsExec>(vector_schema(), [] {
    return std::vector<pq::Result<pq::BatchPtr>>{std::unexpected(pq::Error::execution("disk gone"))};
  });
  ASSERT_OK_AND_ASSIGN(auto node, KNNFlatExec::try_new(failing, query(DistanceType::L2, {}, 3)));
  const auto got = items(node);
  // The error is the sole item: no empty or partial batch comes before it. Its text shows how it
  // was wrapped on the way, with the input's own message kept inside.
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(got[0].has_value());
  EXPECT_EQ(got[0].error().kind(), pq::ErrorKind::kExecution);
  EXPECT_THAT(got[0].error().message(),
              ::testing::StartsWith("Failed to compute distances: VrellError(IO): Execution error: "
                                    "disk gone"));

  // The input cannot be executed: execute returns its error, no search starts.
  const auto never = std::make_shared<ItemsExec>(vector_schema(), [] {
    return std::vector<pq::Result<pq::BatchPtr>>{};
  }, /*failing=*/1);
  // Construction succeeds, because the input isn't executed until the node is.
  ASSERT_OK_AND_ASSIGN(auto refused, KNNFlatExec::try_new(never, query(DistanceType::L2, {}, 3)));
  EXPECT_ERROR_CONTAINS(refused->execute(0, context()), "not yet");

  // Dropping the stream at once leaves the search to finish on its own.
  ASSERT_OK_AND_ASSIGN(auto dropped,
                       KNNFlatExec::try_new(pq::MemoryExec::make(vector_schema(), {{}}),
                                            query(DistanceType::L2, {}, 3)));
  // The returned stream is a temporary and is gone when this statement ends.
  ASSERT_OK(dropped->execute(0, context()));
}

// Runs each TEST_P above twice, with the parameters 1 and 2.
INSTANTIATE_TEST_SUITE_P(Pools, KnnExecTest, ::testing::Values(1, 2), testing::pool_name);

TEST(KnnExecNodeTest, ConstructionDisplayStatisticsAndRebuild) {
  struct Case {
    const char* name;
    std::shared_ptr<arrow::DataType> type;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"f32", vector_type(), ""},
      {"f16", vector_type(arrow::float16()), ""},
      {"f64", vector_type(arrow::float64()), ""},
      {"ints", vector_type(arrow::int32()),
       "KNNFlatExec node: query column vector is not a vector. Expect FixedSizeList<Float32>, got "
       "fixed_size_list<item: int32>[4]"},
      {"list", arrow::list(arrow::float32()),
       "KNNFlatExec node: query column vector is not a vector. Expect FixedSizeList<Float32>, got "
       "list<item: float>"},
  };
  Query q;
  q.column = "vector";
  q.k = 10;
  for (const Case& c : cases) {
    const auto input = pq::MemoryExec::make(arrow::schema({arrow::field("vector", c.type)}), {{}});
    // The query has no key yet, and the float cases are accepted all the same: a missing key is no
    // reason to refuse here.
    auto node = KNNFlatExec::try_new(input, q);
    if (c.error.empty()) {
      EXPECT_TRUE(node.has_value()) << c.name;
    } else {
      ASSERT_FALSE(node.has_value()) << c.name;
      EXPECT_EQ(node.error().kind(), vrell_core::error::ErrorKind::IO);
      // The type names are in Arrow's own notation, where a 32-bit float is "float", beside the
      // fixed words "FixedSizeList<Float32>".
      EXPECT_EQ(node.error().message(), c.error) << c.name;
    }
  }
  q.column = "missing";
  auto missing = KNNFlatExec::try_new(pq::MemoryExec::make(vector_schema(), {{}}), q);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "KNNFlatExec node: query column missing not found in input schema");

  q.column = "vector";
  const auto input = pq::MemoryExec::make(vector_schema(), {{}});
  ASSERT_OK_AND_ASSIGN(auto node, KNNFlatExec::try_new(input, q));
  // The metric was never set on this query, so the text also pins L2 as the default.
  EXPECT_EQ(node->display(pq::DisplayFormat::kDefault), "KNNFlat: k=10 metric=l2");
  // The input's columns keep their order and nullability, and "_distance" is added at the end as a
  // nullable float.
  EXPECT_EQ(node->schema()->ToString(), "id: int64 not null\nvector: fixed_size_list<item: float>[4]\n_distance: float");
  // At most k rows, not exactly k: this input has none.
  ASSERT_OK_AND_ASSIGN(auto stats, node->statistics());
  EXPECT_EQ(pq::to_string(stats.num_rows), "Inexact(10)");
  // One entry per output column: id, vector and "_distance".
  EXPECT_EQ(stats.column_statistics.size(), 3u);
  ASSERT_OK_AND_ASSIGN(auto stream, vrell_query::exec::execute_plan(node, {}));
  ASSERT_OK_AND_ASSIGN(auto batches, pq::collect(*stream));
  std::int64_t rows = 0;
  for (const auto& b : batches) rows += b->num_rows();
  // Counts rows and not batches, as an empty result may still arrive as a batch.
  EXPECT_EQ(rows, 0);
  EXPECT_THAT(node->debug(), ::testing::StartsWith("KNNFlatExec { input: MemoryExec"));
  EXPECT_THAT(node->debug(), ::testing::HasSubstr("query: Query { column: \"vector\""));
  ASSERT_OK_AND_ASSIGN(auto same, node->with_new_children({pq::MemoryExec::make(vector_schema(), {{}})}));
  EXPECT_EQ(same.get(), node.get());
}

}  // namespace
}  // namespace vrell::io::exec::knn
