// Nearest-centroid search: the tiled L2 search and the row-by-row searches against references,
// the 16,384-byte switch between them, and the iterator's contract.

#include "vrell_linalg/kmeans_partitions.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "vrell_linalg/tests/kernel_fixtures.hpp"
#include "vrell_linalg/tests/reference_kernels.hpp"

namespace vrell_linalg::kmeans {
namespace {

using testing::same_bits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each cell: the L2 kernel summed over stripes of 128 dimensions; the first minimum strictly
// below the largest finite float.
template <typename E>
std::vector<Assignment> tiled_reference(const std::vector<E>& centroids, const std::vector<E>& data,
                                        std::size_t dim) {
  // Integer division drops trailing values that do not fill a vector, both here and in the row
  // count below.
  const std::size_t k = centroids.size() / dim;
  std::vector<Assignment> out;
  for (std::size_t r = 0; r < data.size() / dim; ++r) {
    // Stays empty unless some cell falls below FLT_MAX. A row whose cells are all NaN or +inf
    // therefore has no assignment.
    Assignment best;
    float best_value = FLT_MAX;
    for (std::size_t c = 0; c < k; ++c) {
      // The order of additions matters, since results are compared bit for bit. With dim = 300 the
      // stripes hold 128, 128 and 44 values; one sum over all 300 could round differently.
      float cell = 0;
      for (std::size_t s = 0; s < dim; s += 128) {
        cell = cell + reference::l2(data.data() + r * dim + s, centroids.data() + c * dim + s,
                                    std::min<std::size_t>(128, dim - s));
      }
      // The strict comparison leaves a tie with the lower index and is false for NaN.
      if (cell < best_value) {
        best_value = cell;
        best = IdDistance{static_cast<std::uint32_t>(c), cell};
      }
    }
    out.push_back(best);
  }
  return out;
}

// Compares ids exactly and distances by their bits. A fatal failure leaves only this helper, so
// the calling test carries on with its next check.
void expect_same(const std::vector<Assignment>& expected, const std::vector<Assignment>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    // Both sides must agree on being assigned before either is dereferenced below.
    ASSERT_EQ(expected[r].has_value(), actual[r].has_value()) << "row " << r;
    if (!expected[r]) continue;
    EXPECT_EQ(expected[r]->first, actual[r]->first) << "row " << r;
    EXPECT_TRUE(same_bits(expected[r]->second, actual[r]->second)) << "row " << r;
  }
}

template <typename T>
class TiledSearch : public ::testing::Test {};
using ArrowFloats = ::testing::Types<arrow::HalfFloatType, arrow::FloatType, arrow::DoubleType>;
TYPED_TEST_SUITE(TiledSearch, ArrowFloats);

// Runs the raw kernels of each instruction-set build that this processor supports, then the public
// iterator, against one scalar reference. A vectorised build may not differ by even the last bit.
TYPED_TEST(TiledSearch, EqualsTheStripedReferenceOnEveryBuild) {
  using T = TypeParam;
  using E = Native<T>;
  struct Shape {
    std::size_t dim, k, rows;
  };
  // The dimensions surround the 128-value stripe (127, 128, 129) and include longer vectors with a
  // partial last stripe. The centroid and row counts are mostly not multiples of 16, so partly
  // filled tiles are exercised; 16 centroids and 16 rows are the exact fits.
  const Shape shapes[] = {{4, 2000, 3},  {127, 17, 40}, {128, 33, 16}, {129, 16, 17},
                          {300, 40, 21}, {384, 20, 9},  {8, 600, 5}};
  for (const Shape& s : shapes) {
    // Centroids and data need different seeds; with one seed they would start with the same
    // numbers and the first distance would be 0.
    const auto centroids = testing::random_vector<E>(s.k * s.dim, 1 + s.dim, 4.0f);
    const auto data = testing::random_vector<E>(s.rows * s.dim, 2 + s.dim, 4.0f);
    const auto expected = tiled_reference(centroids, data, s.dim);
    for (const isa::Table* table : testing::runnable_tables()) {
      SCOPED_TRACE(testing::isa_name(*table) + " dim=" + std::to_string(s.dim));
      const auto& kernels = isa::kernels_of<E>(*table);
      // Storage is needed for whole tiles of 16 centroids, even when the last is partly used: k =
      // 17 rounds up to 32, so dim = 127 needs 32 * 127 = 4064 elements.
      std::vector<isa::TilePrecision<E>> tiles(((s.k + 15) / 16) * 16 * s.dim);
      // The search reads the rearranged copy in tiles, not the centroids, so this has to run
      // first.
      kernels.prepare_tiles(centroids.data(), s.k, s.dim, tiles.data());
      std::vector<std::uint32_t> ids(s.rows);
      std::vector<float> distances(s.rows);
      kernels.nearest_l2_tiled(tiles.data(), s.k, s.dim, data.data(), s.rows, ids.data(),
                               distances.data());
      std::vector<Assignment> actual;
      for (std::size_t r = 0; r < s.rows; ++r) {
        // The raw kernel reports a row without a centroid through a reserved id; it is turned into
        // an empty Assignment so that both forms can share one comparison.
        actual.push_back(ids[r] == isa::kNoCentroid ? Assignment()
                                                    : Assignment(IdDistance{ids[r], distances[r]}));
      }
      expect_same(expected, actual);
    }
    // Item by item through the public iterator.
    TiledPartitionIterator<T> it(centroids, data, s.dim);
    // next() wraps an optional in an optional: the outer one is empty at the end, the inner one
    // for a row without a centroid. The loop tests the outer one, so an unassigned row does not
    // end it.
    std::vector<Assignment> items;
    while (auto item = it.next()) items.push_back(*item);
    expect_same(expected, items);
  }
}

struct SwitchCase {
  const char* name;
  std::size_t element_bytes;
  std::size_t k;
  bool tiled;
};

class PartitionSwitch : public ::testing::TestWithParam<SwitchCase> {};

// Tells which search was chosen from the dynamic type of the returned iterator, then checks that
// its assignments are right whichever it was.
template <typename T>
bool takes_tiled_path(std::size_t k, std::size_t dim) {
  using E = Native<T>;
  const auto centroids = testing::random_vector<E>(k * dim, 5);
  const auto data = testing::random_vector<E>(dim * 3, 6);
  auto it = compute_partitions_l2<T>(centroids, data, dim);
  const bool tiled = dynamic_cast<TiledPartitionIterator<T>*>(it.get()) != nullptr;
  std::vector<Assignment> items;
  it->collect_into(items);
  EXPECT_EQ(items.size(), 3u);
  expect_same(tiled_reference(centroids, data, dim), items);  // one stripe: both paths agree
  return tiled;
}

TEST_P(PartitionSwitch, GoesTiledAboveSixteenKilobytesOfCentroids) {
  const SwitchCase& c = GetParam();
  bool tiled = false;
  switch (c.element_bytes) {
    case 2:
      tiled = takes_tiled_path<arrow::HalfFloatType>(c.k, 128);
      break;
    case 4:
      tiled = takes_tiled_path<arrow::FloatType>(c.k, 128);
      break;
    default:
      tiled = takes_tiled_path<arrow::DoubleType>(c.k, 128);
      break;
  }
  EXPECT_EQ(tiled, c.tiled);
}

// With 128 dimensions, 64 * 128 * 2, 32 * 128 * 4 and 16 * 128 * 8 are all exactly 16384 bytes and
// stay row by row. One more centroid passes the limit; for 16-bit values that is 65 * 256 = 16640
// bytes. The limit counts bytes, not centroids.
INSTANTIATE_TEST_SUITE_P(Cases, PartitionSwitch,
                         ::testing::Values(SwitchCase{"Float16At16384", 2, 64, false},
                                           SwitchCase{"Float16Above", 2, 65, true},
                                           SwitchCase{"Float32At16384", 4, 32, false},
                                           SwitchCase{"Float32Above", 4, 33, true},
                                           SwitchCase{"Float64At16384", 8, 16, false},
                                           SwitchCase{"Float64Above", 8, 17, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowByRowL2, UsesTheBatchFormsStraightLineKernels) {
  // Rows of 8 values: the per-centroid distance is the one-vector kernel, not the striped one.
  const auto centroids = testing::random_vector<float>(8 * 4, 1);
  const auto data = testing::random_vector<float>(8 * 2, 2);
  auto it = compute_partitions_l2<arrow::FloatType>(centroids, data, 8);
  // One dereference removes the end-of-iteration layer; what remains is the row's Assignment,
  // which may itself be empty.
  const auto first = *it->next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(same_bits(reference::row_l2(data.data(), centroids.data() + first->first * 8, 8),
                        first->second));
  EXPECT_EQ(it->size_hint().first, 1u);
}

TEST(TiledPartitionIterator, GivesOneItemPerWholeRowTileByTile) {
  const std::size_t dim = 6;
  const auto centroids = testing::random_vector<float>(1000 * dim, 3);
  // 245 values at 6 per row make 40 rows with 5 left over. In tiles of 16 rows that is 16, 16 and
  // 8.
  auto data = testing::random_vector<float>(40 * dim + 5, 4);
  TiledPartitionIterator<arrow::FloatType> it(centroids, data, dim);
  // No tile has been computed yet, so the lower bound is 0 and the upper bound is unknown.
  EXPECT_EQ(it.size_hint(), (std::pair<std::size_t, std::optional<std::size_t>>{0, std::nullopt}));
  ASSERT_TRUE(it.next().has_value());
  EXPECT_EQ(it.size_hint().first, 15u);  // the rest of the first tile of 16
  // advance_by returns the number of steps it could not take. After 1 + 20 = 21 rows, 32 - 21 = 11
  // remain in the second tile.
  EXPECT_EQ(it.advance_by(20), 0u);      // into the second tile
  EXPECT_EQ(it.size_hint().first, 11u);
  // nth(10) skips ten items and returns the eleventh, so 21 + 11 = 32 rows are consumed.
  ASSERT_TRUE(it.nth(10).has_value());  // the last row of the second tile: 32 consumed
  std::size_t rest = 0;
  while (it.next()) ++rest;
  EXPECT_EQ(rest, 8u);  // the third tile has 8 rows; the 5 trailing values give none
  EXPECT_EQ(it.size_hint(), (std::pair<std::size_t, std::optional<std::size_t>>{0, 0}));
  // Past the end none of the three steps can be taken, so all three are reported back.
  EXPECT_EQ(it.advance_by(3), 3u);
  EXPECT_FALSE(it.nth(0).has_value());
}

TEST(TiledPartitionIterator, ANaNRowGetsNothingAndLeavesItsTileAlone) {
  const std::size_t dim = 4;
  auto centroids = testing::random_vector<float>(2000 * dim, 7);
  auto data = testing::random_vector<float>(3 * dim, 8);
  // Index 6 lies in row 1. All three rows share one tile, so its neighbours would show it if the
  // NaN spread.
  data[dim + 2] = kNaN;
  std::vector<Assignment> items;
  TiledPartitionIterator<arrow::FloatType>(centroids, data, dim).collect_into(items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].has_value());
  EXPECT_FALSE(items[1].has_value());
  EXPECT_TRUE(items[2].has_value());
  expect_same(tiled_reference(centroids, data, dim), items);
}

// Ties are set up within a tile and across tiles of 16: 0 to 15, 16 to 31, 32 to 47. Row 0 matches
// 3, 5 and 20; row 1 matches 21 and 36. The centroids' scale of 50 against 1 for the data keeps
// the others far away.
TEST(TiledPartitionIterator, EqualDistancesGoToTheLowerIndex) {
  const std::size_t dim = 300;
  auto centroids = testing::random_vector<float>(40 * dim, 9, 50.0f);
  const auto data = testing::random_vector<float>(2 * dim, 10);
  // Centroids 3, 5 (one tile) and 20 (the next) all equal the first row.
  for (std::size_t c : {3, 5, 20})
    std::copy(data.begin(), data.begin() + dim, centroids.begin() + c * dim);
  // Centroids 21 and 36 equal the second row.
  for (std::size_t c : {21, 36})
    std::copy(data.begin() + dim, data.end(), centroids.begin() + c * dim);
  std::vector<Assignment> items;
  TiledPartitionIterator<arrow::FloatType>(centroids, data, dim).collect_into(items);
  EXPECT_EQ(items[0]->first, 3u);
  EXPECT_EQ(items[1]->first, 21u);
  // Identical vectors differ by 0 in each dimension, so the sum is exactly 0.
  EXPECT_EQ(items[0]->second, 0.0f);
}

TEST(ComputePartitionsL2, NoCentroidsAssignNothing) {
  const std::vector<float> none;
  const auto data = testing::random_vector<float>(12, 1);
  std::vector<Assignment> items;
  compute_partitions_l2<arrow::FloatType>(none, data, 4)->collect_into(items);
  // The 12 values are still 3 rows, and each gets an empty item; the result is not an empty list.
  EXPECT_EQ(items, std::vector<Assignment>(3));
}

// In row 1 centroids 0 and 1 both reach -inf, and the strict comparison keeps the first. Centroid
// 2 gives +inf there, because its value is -1.
TEST(ComputePartitionsDot, TakesTheSmallestNegatedDotProductBelowTheLargestFloat) {
  // Row 0: centroid 1 is nearest (-2 < -1). Row 1 holds +inf: -inf is a valid smallest
  // distance, first reached at centroid 0. Row 2 holds NaN: nothing.
  const std::vector<float> centroids = {1, 0, 2, 0, -1, 0};
  const std::vector<float> data = {1, 0, kInf, 0, kNaN, 0};
  std::vector<Assignment> out;
  compute_partitions_dot<arrow::FloatType>(centroids, data, 2, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (Assignment{IdDistance{1, -2.0f}}));
  EXPECT_EQ(out[1], (Assignment{IdDistance{0, -kInf}}));
  EXPECT_FALSE(out[2].has_value());
  // Only +inf distances: nothing.
  const std::vector<float> minus = {-kInf, 0};
  // The dot product is -inf and its negation +inf, which is not below FLT_MAX.
  std::vector<Assignment> none;
  compute_partitions_dot<arrow::FloatType>(std::vector<float>{1, 0}, minus, 2, none);
  EXPECT_FALSE(none[0].has_value());
}

}  // namespace
}  // namespace vrell_linalg::kmeans
