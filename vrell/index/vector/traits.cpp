#include "vrell/index/vector/traits.hpp"

#include <arrow/array/builder_primitive.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_index/vector/flat.hpp"

namespace vrell::index::vector::traits {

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
  if (__builtin_mul_overflow(query.k, factor, &limit)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return limit;
}

Result<std::shared_ptr<arrow::UInt64Array>> top_positions(const arrow::FloatArray& distances,
                                                          std::size_t limit) {
  const auto n = static_cast<std::size_t>(distances.length());
  std::vector<std::uint64_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Rank: null first, then numbers ascending, NaN last.
  const auto rank = [&](std::uint64_t i) {
    if (distances.IsNull(static_cast<std::int64_t>(i))) return 0;
    return std::isnan(distances.Value(static_cast<std::int64_t>(i))) ? 2 : 1;
  };
  const auto less = [&](std::uint64_t a, std::uint64_t b) {
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb || ra != 1) return ra < rb;
    return distances.Value(static_cast<std::int64_t>(a)) <
           distances.Value(static_cast<std::int64_t>(b));
  };
  const std::size_t keep = std::min(limit, n);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    less);
  order.resize(keep);
  arrow::UInt64Builder builder;
  VRELL_ARROW_TRY(builder.AppendValues(order));
  std::shared_ptr<arrow::UInt64Array> out;
  VRELL_ARROW_TRY(builder.Finish(&out));
  return out;
}

}  // namespace vrell::index::vector::traits
