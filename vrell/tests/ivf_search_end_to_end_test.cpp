// Nearest-neighbour search through IVF_PQ indexes built by the build driver and committed by
// the test, over a dataset of several fragments with deleted rows: the scanner plans through the
// index, never returns deleted or filtered-out rows, equals a brute-force ranking of the decoded
// codes when every partition is probed, and finds most true neighbours with a quarter of the
// partitions probed and candidates re-ranked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "platform/query/plan.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/testing/index_commit.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"

namespace vrell::index::vector {
namespace {

using vrell_linalg::distance::DistanceType;
namespace vb = testing::vector_build;

// Each test builds an index over the same generated vectors for one metric and compares the
// scanner's answers with rankings computed here. One ranking, from decoded and code_metric, uses
// the vectors that the stored codes stand for; the other, from exact and metric, uses the original
// vectors. SetUp deletes rows both before the build and after the commit, and its order of steps
// matters. The comparisons rely on a row's id being its position in the written data, with 600
// rows to a fragment.
constexpr std::size_t kDim = 16;
constexpr std::size_t kRows = 3000;
constexpr std::size_t kPartitions = 16;
constexpr std::size_t kQueries = 20;

// 48 groups in [-1, 1]^16 with spread 0.25: neighbours are found by probing a few partitions.
std::vector<float> grouped(std::size_t rows, std::uint32_t seed) {
  // The centres come from a fixed seed, so the data (seed 1) and the queries (seed 2) share the
  // same 48 groups. Seeding them from the argument would place the queries away from the data.
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> centre(-1.0f, 1.0f);
  std::vector<float> centres(48 * kDim);
  for (auto& c : centres) c = centre(gen);
  std::mt19937 rows_gen(seed);
  // Both ends are included, which matches the 48 centres.
  std::uniform_int_distribution<std::size_t> pick(0, 47);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  std::vector<float> out(rows * kDim);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t c = pick(rows_gen);
    for (std::size_t d = 0; d < kDim; ++d)
      out[r * kDim + d] = centres[c * kDim + d] + noise(rows_gen);
  }
  return out;
}

float metric(DistanceType type, const float* q, const float* v) {
  float out = 0;
  if (type == DistanceType::Dot) {
    // The product is negated so that smaller means nearer, as the ascending sorts need: products 3
    // and 1 become -3 and -1, and 3 comes first.
    for (std::size_t d = 0; d < kDim; ++d) out -= q[d] * v[d];
    return out;
  }
  // For L2 both norms stay 1 and the division below changes nothing, so one loop serves both
  // metrics.
  float qn = 1;
  float vn = 1;
  if (type == DistanceType::Cosine) {
    qn = vn = 0;
    for (std::size_t d = 0; d < kDim; ++d) {
      qn += q[d] * q[d];
      vn += v[d] * v[d];
    }
    // Cosine divides by these lengths, so neither vector may be all zeros.
    qn = std::sqrt(qn);
    vn = std::sqrt(vn);
  }
  for (std::size_t d = 0; d < kDim; ++d) {
    const float x = q[d] / qn - v[d] / vn;
    // Squared distance with no root taken. For Cosine, equal directions give 0 and perpendicular
    // ones 2.
    out += x * x;
  }
  return out;
}

// The index's distance to a decoded row: Cosine works in the normalised L2 space, where the
// decoded vector (centroid plus decoded residual) is compared as it is.
float code_metric(DistanceType type, const float* q, const float* decoded) {
  if (type != DistanceType::Cosine) return metric(type, q, decoded);
  float norm = 0;
  for (std::size_t d = 0; d < kDim; ++d) norm += q[d] * q[d];
  norm = std::sqrt(norm);
  float out = 0;
  for (std::size_t d = 0; d < kDim; ++d) {
    // The decoded vector keeps its own length: one that points along the query with length 0.9
    // scores 0.01 here, while metric would give 0.
    const float x = q[d] / norm - decoded[d];
    out += x * x;
  }
  return out;
}

struct Hit {
  std::int64_t id;
  float distance;
};

class IvfSearchEndToEnd : public ::testing::TestWithParam<DistanceType> {
 protected:
  void SetUp() override {
    // Different seeds keep the queries from being copies of data rows.
    values_ = grouped(kRows, 1);
    queries_ = grouped(kQueries, 2);
    // Five fragments of 600 rows; rows deleted before the build and after it.
    auto ds = vb::write_vectors(dir_.path().string() + "/t",
                                vb::float_lists(values_, static_cast<std::int32_t>(kDim)), 600);
    // Takes out 60 of the 3000 rows before the index is built.
    ASSERT_OK(ds.delete_rows("id % 50 = 7"));
    // The build and the commit must use the same uuid, so that the committed entry refers to the
    // index just built.
    auto uuid = vrell_table::format::uuid::Uuid::new_v4().value();
    ASSERT_OK(
        build_vector_index(ds, "vec", "vec_idx", uuid.to_string(),
                           VectorIndexParams::ivf_pq(kPartitions, 8, 4, false, GetParam(), 20)));
    ASSERT_OK(vrell::testing::commit_index_entry(ds, uuid, "vec_idx", "vec"));
    // ds still stands at the version before the commit. Moving on by one puts the second deletion
    // on a version that has the index.
    ASSERT_OK_AND_ASSIGN(ds, ds.checkout_version(ds.manifest->version + 1));
    ASSERT_OK(ds.delete_rows("id % 50 = 21 OR id < 5"));
    dataset_ = std::make_shared<const vrell::dataset::Dataset>(ds);
    uuid_ = uuid.to_string();
  }

  // Repeats the two delete predicates of SetUp and must change with them. They take out 60 + 60 +
  // 5 = 125 rows, which leaves 2875.
  static bool deleted(std::int64_t id) { return id % 50 == 7 || id % 50 == 21 || id < 5; }

  std::shared_ptr<arrow::FloatArray> query(std::size_t q) const {
    return testing::ivf::floats(
        std::vector<float>(queries_.begin() + q * kDim, queries_.begin() + (q + 1) * kDim));
  }

  // The scanner's answer: ids and distances, nearest first.
  std::vector<Hit> nearest(std::size_t q, std::size_t k, std::size_t nprobes,
                           std::optional<std::uint32_t> refine,
                           std::optional<std::string> filter = std::nullopt) const {
    std::vector<Hit> out;
    for (const auto& b :
         vb::nearest_batches(dataset_, query(q), k, nprobes, refine, GetParam(), filter)) {
      // The casts are unchecked: id must be an int64 column and _distance a float32 one. Batches
      // are appended in the order received, which keeps the ranking.
      const auto& ids = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
      const auto& d = static_cast<const arrow::FloatArray&>(*b->GetColumnByName("_distance"));
      for (std::int64_t i = 0; i < b->num_rows(); ++i) out.push_back({ids.Value(i), d.Value(i)});
    }
    return out;
  }

  // Row id -> the vector its codes decode to, read back through the opened index.
  std::map<std::uint64_t, std::vector<float>> decoded() const {
    // The ivf pointer refers into opened, and pq into partition, so both owners are held while the
    // codes are read.
    auto opened = index::open_vector_index(*dataset_, "vec", uuid_).value();
    const auto* ivf = opened->as_any().downcast<ivf::IVFIndex>();
    std::map<std::uint64_t, std::vector<float>> out;
    for (std::uint32_t p = 0; p < ivf->ivf().num_partitions(); ++p) {
      auto partition = ivf->load_partition(p, false).value();
      const auto* pq = partition->as_any().downcast<pq::PQIndex>();
      const auto* impl =
          pq->pq()
              ->as_any()
              .downcast<vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>>();
      const auto& book = *impl->codebook();
      const std::size_t m = impl->num_sub_vectors();
      // Each code covers w neighbouring components of the vector.
      const std::size_t w = kDim / m;
      const auto centroid =
          std::static_pointer_cast<arrow::FloatArray>(ivf->ivf().centroids->value_slice(p));
      for (std::int64_t r = 0; r < pq->row_ids()->length(); ++r) {
        std::vector<float> v(kDim);
        for (std::size_t j = 0; j < m; ++j) {
          // Codes lie row after row, m to a row.
          const std::size_t c =
              pq->code()->Value(r * static_cast<std::int64_t>(m) + static_cast<std::int64_t>(j));
          for (std::size_t i = 0; i < w; ++i) {
            // The codebook holds 256 entries of w floats for each sub-vector. With m = 4 and w =
            // 4, j = 1, c = 3, i = 2 reads float (256 + 3) * 4 + 2 = 1038 and fills component 6.
            // With residuals the entry is an offset from the partition's centroid, which has to be
            // added back.
            v[j * w + i] =
                book.Value(static_cast<std::int64_t>((j * 256 + c) * w + i)) +
                (pq->use_residual() ? centroid->Value(static_cast<std::int64_t>(j * w + i)) : 0.0f);
          }
        }
        out[pq->row_ids()->Value(r)] = std::move(v);
      }
    }
    return out;
  }

  // The true ranking over the original vectors, with the deleted rows left out. k may not exceed
  // the 2875 live rows, since the last loop does not check it.
  std::vector<std::int64_t> exact(std::size_t q, std::size_t k) const {
    std::vector<std::pair<float, std::int64_t>> scored;
    for (std::size_t r = 0; r < kRows; ++r) {
      if (deleted(static_cast<std::int64_t>(r))) continue;
      scored.emplace_back(metric(GetParam(), &queries_[q * kDim], &values_[r * kDim]), r);
    }
    // Pairs sort by distance first, then by the smaller id on a tie.
    std::sort(scored.begin(), scored.end());
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < k; ++i) out.push_back(scored[i].second);
    return out;
  }

  // Declared before dataset_, so it is destroyed after the dataset whose files lie in it.
  platform::testing::TempDir dir_;
  std::vector<float> values_;
  std::vector<float> queries_;
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  std::string uuid_;
};

TEST_P(IvfSearchEndToEnd, PlansThroughTheIndex) {
  vrell::dataset::scanner::Scanner s(dataset_);
  ASSERT_OK(s.nearest("vec", query(0), 10));
  ASSERT_OK_AND_ASSIGN(auto plan, s.create_plan());
  // Checks the plan's text because a plain scan could also pass the recall test; this shows that
  // the index is used. A change to the display format breaks it.
  EXPECT_NE(platform::query::display_tree(*plan).find("KNNIndex: name=vec_idx, k=10, deltas=1"),
            std::string::npos)
      << platform::query::display_tree(*plan);
}

TEST_P(IvfSearchEndToEnd, NeverReturnsDeletedOrFilteredOutRows) {
  for (std::size_t q = 0; q < 5; ++q) {
    // Probing all partitions leaves a deleted row no unprobed partition to hide in.
    for (const auto& hit : nearest(q, 50, kPartitions, std::nullopt)) {
      EXPECT_FALSE(deleted(hit.id)) << hit.id;
    }
    const auto filtered = nearest(q, 50, kPartitions / 4, 2, "id % 3 = 0");
    // The filter must not shorten the answer: filtering 50 finished hits would leave about 17.
    EXPECT_EQ(filtered.size(), 50u);
    for (const auto& hit : filtered) {
      EXPECT_FALSE(deleted(hit.id)) << hit.id;
      EXPECT_EQ(hit.id % 3, 0) << hit.id;
    }
  }
}

TEST_P(IvfSearchEndToEnd, EveryPartitionProbedEqualsBruteForceOverTheCodes) {
  const auto codes = decoded();
  for (std::size_t q = 0; q < 5; ++q) {
    std::vector<std::pair<float, std::int64_t>> scored;
    for (const auto& [row_id, v] : codes) {
      // A row id has the fragment in its upper 32 bits and the position within it in the lower
      // ones: fragment 2, position 5 is id 2 * 600 + 5 = 1205.
      const auto id = static_cast<std::int64_t>((row_id >> 32) * 600 + (row_id & 0xFFFFFFFF));
      // decoded reads the stored codes with no regard to deletions, so deleted rows are dropped
      // here.
      if (deleted(id)) continue;
      scored.emplace_back(code_metric(GetParam(), &queries_[q * kDim], v.data()), id);
    }
    std::sort(scored.begin(), scored.end());
    // No refinement is asked for, so that the distances come from the codes and can be compared
    // with code_metric.
    const auto found = nearest(q, 10, kPartitions, std::nullopt);
    ASSERT_EQ(found.size(), 10u);
    for (std::size_t i = 0; i < found.size(); ++i) {
      // The tolerance grows with the distance: 0.001 near 0 and 0.005 at 4. The absolute value is
      // for Dot, whose distances can be negative.
      EXPECT_NEAR(found[i].distance, scored[i].first, 1e-3f * (1 + std::abs(scored[i].first)));
      // Ties aside, the same rows: each found row's own decoded distance is the i-th smallest.
      const float own = code_metric(GetParam(), &queries_[q * kDim],
                                    codes
                                        .at((static_cast<std::uint64_t>(found[i].id / 600) << 32) |
                                            static_cast<std::uint64_t>(found[i].id % 600))
                                        .data());
      // Ranks are compared by distance and not by id, since rows with equal codes in one partition
      // tie and may come in either order. The lookup with at throws if a found row is not in the
      // index.
      EXPECT_NEAR(own, scored[i].first, 1e-3f * (1 + std::abs(scored[i].first)));
    }
  }
}

TEST_P(IvfSearchEndToEnd, RecallWithAQuarterOfThePartitionsAndRefinement) {
  std::size_t hits = 0;
  for (std::size_t q = 0; q < kQueries; ++q) {
    const auto truth = exact(q, 10);
    // A set is enough, as recall counts membership and ignores the order of the ten.
    const std::set<std::int64_t> expected(truth.begin(), truth.end());
    for (const auto& hit : nearest(q, 10, kPartitions / 4, 4)) hits += expected.count(hit.id);
  }
  const double recall = static_cast<double>(hits) / (kQueries * 10);
  // The bound is on the total: at least 180 of 200 true neighbours, so a weak query can be made up
  // for by others.
  EXPECT_GE(recall, 0.9);
}

// Rows appended after the build are not in the index; the planner searches them by brute force
// and merges both sides by exact distance.
TEST_P(IvfSearchEndToEnd, AppendedRowsAreFoundBesideTheIndexedOnes) {
  // Copies of query 0 (for Dot, stretched ten times, so that nothing in the data beats them).
  const float stretch = GetParam() == DistanceType::Dot ? 10.0f : 1.0f;
  std::vector<float> copies;
  // Twelve copies for k = 10, so the whole answer can consist of appended rows.
  for (int i = 0; i < 12; ++i) {
    for (std::size_t d = 0; d < kDim; ++d) copies.push_back(queries_[d] * stretch);
  }
  // The new ids start at 3000, which is how the checks below tell appended rows from indexed ones.
  const auto batch = vb::vector_batch(static_cast<std::int64_t>(kRows),
                                      vb::float_lists(copies, static_cast<std::int32_t>(kDim)));
  auto reader = arrow::RecordBatchReader::Make({batch}, batch->schema()).ValueOrDie();
  vrell::dataset::write::WriteParams params;
  params.mode = vrell::dataset::write::WriteMode::Append;
  ASSERT_OK_AND_ASSIGN(auto appended,
                       vrell::dataset::Dataset::write(reader, dir_.path().string() + "/t", params));
  // nearest reads dataset_, so it must be replaced for the search to see the appended rows.
  dataset_ = std::make_shared<const vrell::dataset::Dataset>(std::move(appended));
  const auto found = nearest(0, 10, kPartitions / 4, std::nullopt);
  ASSERT_EQ(found.size(), 10u);
  for (const auto& hit : found) {
    EXPECT_GE(hit.id, static_cast<std::int64_t>(kRows));  // the copies of the query come first
    // Dot is left out because a copy's distance there is minus ten times the query's squared
    // length, not 0.
    if (GetParam() != DistanceType::Dot) { EXPECT_NEAR(hit.distance, 0.0f, 1e-5f); }
  }
}

// Five tests for three metrics make 15 runs, and each run builds its own dataset and index in
// SetUp.
INSTANTIATE_TEST_SUITE_P(Metrics, IvfSearchEndToEnd,
                         ::testing::Values(DistanceType::L2, DistanceType::Cosine,
                                           DistanceType::Dot),
                         [](const auto& info) {
                           return std::string(vrell_linalg::distance::debug(info.param));
                         });

}  // namespace
}  // namespace vrell::index::vector
