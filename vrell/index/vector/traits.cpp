/*
 * Ranks scored rows and packs them into the two-column batch that a search answers. Distances
 * become 32-bit integer keys whose unsigned order is the ranking, a partial sort over the keys
 * picks the positions to keep, and those positions then select distances and row ids. Both forms
 * of top_positions go through the same keys and sort, so they agree on order. The only shared
 * state is the result schema, built once.
 */
#include "vrell/index/vector/traits.hpp"

#include <arrow/array/builder_primitive.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_index/vector/flat.hpp"

namespace vrell::index::vector::traits {

// The default for indexes whose partitions are found by offset and length alone.
Result<std::unique_ptr<VectorIndex>> VectorIndex::load_partition(ReaderPtr reader,
                                                                 std::uint64_t offset,
                                                                 std::uint64_t length,
                                                                 std::uint32_t) const {
  return load(std::move(reader), offset, length);
}

const std::shared_ptr<arrow::Schema>& search_result_schema() {
  static const auto schema =
      arrow::schema({vrell_index::vector::flat::distance_field(), vrell_core::row_id_field()});
  return schema;
}

Result<BatchPtr> make_search_result(std::shared_ptr<arrow::Array> distances,
                                    std::shared_ptr<arrow::Array> row_ids) {
  // Read before `distances` is moved from in the call below.
  const std::int64_t rows = distances->length();
  return arrow::RecordBatch::Make(search_result_schema(), rows,
                                  {std::move(distances), std::move(row_ids)});
}

Result<BatchPtr> empty_search_result() {
  VRELL_ARROW_ASSIGN_OR_RETURN(auto batch, arrow::RecordBatch::MakeEmpty(search_result_schema()));
  return batch;
}

std::size_t search_limit(const Query& query) {
  const std::size_t factor = query.refine_factor ? *query.refine_factor : 1;
  std::size_t limit = 0;
  // Saturating is harmless to the ranking, which cuts the limit to the row count: k = 10 with
  // factor 3 gives 30, and an overflowing product keeps every row.
  if (__builtin_mul_overflow(query.k, factor, &limit)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return limit;
}

namespace {

// A key whose unsigned order is the ranking's: null first, then numbers ascending (-0 and +0
// alike), NaN last. Equal keys are the ranking's ties, so a sort by key compares as the
// ranking does.
inline std::uint32_t rank_key(float value) {
  if (std::isnan(value)) return std::numeric_limits<std::uint32_t>::max();
  // Turns -0 into +0; otherwise their keys would be 0x7FFFFFFF and 0x80000000 and the two would
  // not tie.
  if (value == 0.0f) value = 0.0f;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // Negatives are inverted because their bits grow with magnitude; the others get the top bit to
  // sit above them. So -1 gives 0x407FFFFF, 0 gives 0x80000000 and 1 gives 0xBF800000.
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}
// Below the key of every number: even negative infinity maps to 0x007FFFFF.
constexpr std::uint32_t kNullKey = 0;

// The `limit` positions of the smallest keys, ascending. Each entry carries its key in the high
// half, so the comparator reads no other memory; it compares keys only, which keeps the partial
// sort's steps, and so its order among ties, those of a sort by rank.
template <typename KeyOf>
std::vector<std::uint64_t> smallest(std::size_t n, std::size_t limit, KeyOf&& key_of) {
  std::vector<std::uint64_t> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The position fills the low half, so it must fit 32 bits; `ranked` sees to that.
    entries[i] = (std::uint64_t{key_of(i)} << 32) | i;
  }
  // A limit above the row count would put the middle iterator past the end.
  const std::size_t keep = std::min(limit, n);
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep),
                    entries.end(), [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
  entries.resize(keep);
  // Strips the key and leaves the bare position.
  for (auto& e : entries) e &= 0xFFFFFFFFu;
  return entries;
}

// The same for more rows than 32 bits number: the keys apart, compared through the positions.
template <typename KeyOf>
std::vector<std::uint64_t> smallest_wide(std::size_t n, std::size_t limit, KeyOf&& key_of) {
  std::vector<std::uint32_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(i);
  std::vector<std::uint64_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  const std::size_t keep = std::min(limit, n);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
  order.resize(keep);
  return order;
}

// Chooses the packed form while positions fit 32 bits; it sorts 8-byte entries without looking up
// keys elsewhere.
template <typename KeyOf>
std::vector<std::uint64_t> ranked(std::size_t n, std::size_t limit, KeyOf&& key_of) {
  if (n > std::numeric_limits<std::uint32_t>::max()) return smallest_wide(n, limit, key_of);
  return smallest(n, limit, key_of);
}

}  // namespace

std::vector<std::uint64_t> top_positions(std::span<const float> distances, std::size_t limit) {
  return ranked(distances.size(), limit, [&](std::size_t i) { return rank_key(distances[i]); });
}

Result<std::shared_ptr<arrow::UInt64Array>> top_positions(const arrow::FloatArray& distances,
                                                          std::size_t limit) {
  const auto n = static_cast<std::size_t>(distances.length());
  const float* values = distances.raw_values();
  std::vector<std::uint64_t> order;
  if (distances.null_count() == 0) {
    order = ranked(n, limit, [&](std::size_t i) { return rank_key(values[i]); });
  } else {
    // The value stored under a null slot is meaningless, so the null test comes before the value
    // is read.
    order = ranked(n, limit, [&](std::size_t i) {
      return distances.IsNull(static_cast<std::int64_t>(i)) ? kNullKey : rank_key(values[i]);
    });
  }
  arrow::UInt64Builder builder;
  VRELL_ARROW_TRY(builder.AppendValues(order));
  std::shared_ptr<arrow::UInt64Array> out;
  VRELL_ARROW_TRY(builder.Finish(&out));
  return out;
}

// Distances {0.5, NaN, 0.2} with row ids {7, 8, 9} and limit 2 give positions {2, 0}, hence the
// rows (0.2, 9) and (0.5, 7).
Result<BatchPtr> nearest_search_result(std::span<const float> distances,
                                       std::span<const std::uint64_t> row_ids,
                                       std::size_t limit) {
  const auto positions = top_positions(distances, limit);
  arrow::FloatBuilder kept_distances;
  arrow::UInt64Builder kept_row_ids;
  // UnsafeAppend below does no capacity check and relies on these two reservations.
  VRELL_ARROW_TRY(kept_distances.Reserve(static_cast<std::int64_t>(positions.size())));
  VRELL_ARROW_TRY(kept_row_ids.Reserve(static_cast<std::int64_t>(positions.size())));
  for (const std::uint64_t at : positions) {
    kept_distances.UnsafeAppend(distances[at]);
    kept_row_ids.UnsafeAppend(row_ids[at]);
  }
  std::shared_ptr<arrow::Array> out_distances;
  std::shared_ptr<arrow::Array> out_row_ids;
  VRELL_ARROW_TRY(kept_distances.Finish(&out_distances));
  VRELL_ARROW_TRY(kept_row_ids.Finish(&out_row_ids));
  return make_search_result(std::move(out_distances), std::move(out_row_ids));
}

}  // namespace vrell::index::vector::traits
