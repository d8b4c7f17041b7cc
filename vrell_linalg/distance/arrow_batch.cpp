// The array functions: one query against every row of a fixed-size-list array. They share one
// body; each keeps its own error kinds and wording for types it does not take.

#include <arrow/buffer.h>

#include <string>

#include "vrell_io/type_text.hpp"
#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/distance/norm_l2.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_linalg::distance {

namespace {

using Distances = ArrowResult<std::shared_ptr<arrow::FloatArray>>;
using vrell_io::type_text;

// The body shared by the three metrics. T comes from the query's type alone, so the caller must
// already have checked that the vectors hold the same type.
template <FloatArrowType T>
Distances distances(DistanceType metric, const arrow::Array& query,
                    const arrow::FixedSizeListArray& vectors) {
  VRELL_ASSIGN_OR_RETURN(auto values, vectors::row_values<T>(vectors));
  const auto dim = static_cast<std::size_t>(vectors.list_type()->list_size());
  // Both lookups return their errors before RowDistances is built, because its constructor
  // requires a dimension of at least 1 and a query of exactly dim values.
  VRELL_ASSIGN_OR_RETURN(auto x, vectors::query_values<T>(query, dim));
  // Only cosine reads the norm, so the other metrics skip the pass over the query and hand on 0.
  const float norm = metric == DistanceType::Cosine ? norm_l2::Normalize<T>::norm_l2(x) : 0.0f;
  const std::int64_t rows = vectors.length();
  VRELL_LINALG_ASSIGN_OR_RETURN(
      std::shared_ptr<arrow::Buffer> out,
      arrow::AllocateBuffer(rows * static_cast<std::int64_t>(sizeof(float))));
  // collect_into expects one output slot per complete row: 12 values with dim 4 give 3 rows and
  // need 3 floats, 12 bytes. Null rows are computed like the others, which keeps output slot i
  // matched to row i.
  RowDistances<T>(metric, x, values, dim, norm)
      .collect_into(std::span<float>(reinterpret_cast<float*>(out->mutable_data()),
                                     static_cast<std::size_t>(rows)));
  // The result array is built with offset 0, so its bitmap has to start at bit 0 even when vectors
  // is a slice that starts further in.
  VRELL_LINALG_ASSIGN_OR_RETURN(auto validity, vectors::validity_from_zero(vectors));
  // Without a bitmap no slot can be marked null, so the count passed on has to be 0.
  const std::int64_t nulls = validity == nullptr ? 0 : vectors.null_count();
  return std::make_shared<arrow::FloatArray>(rows, std::move(out), std::move(validity), nulls);
}

// Turns the query's runtime type into the template argument T: the visitor passes a tag whose type
// selects the instance of distances. The entry points below check for a float type first, so the
// second callback serves only other types.
Distances dispatch(DistanceType metric, const arrow::Array& query,
                   const arrow::FixedSizeListArray& vectors) {
  return visit_float_type(
      *query.type(), [&](auto tag) { return distances<decltype(tag)>(metric, query, vectors); },
      []() -> Distances { return std::unexpected(ArrowError::compute("not a float type")); });
}

}  // namespace

namespace l2 {

Distances l2_distance_arrow_batch(const arrow::Array& query,
                                  const arrow::FixedSizeListArray& vectors) {
  if (!vectors::is_float_type(*query.type())) {
    return std::unexpected(
        ArrowError::compute("Unsupported data type: " + type_text(*query.type())));
  }
  // dispatch looks only at the query's type and would read the vectors' values as that type, so a
  // mismatch has to stop here.
  if (!vectors.values()->type()->Equals(*query.type())) {
    const auto name = visit_float_type(
        *query.type(),
        [](auto tag) { return vrell_arrow::floats::to_string(float_type_of<decltype(tag)>()); },
        [] { return std::string_view(); });
    return std::unexpected(
        ArrowError::compute("Cannot downcast to the same type: " + std::string(name) +
                            " != " + type_text(*vectors.values()->type())));
  }
  return dispatch(DistanceType::L2, query, vectors);
}

}  // namespace l2

namespace dot {

Distances dot_distance_arrow_batch(const arrow::Array& query,
                                   const arrow::FixedSizeListArray& vectors) {
  if (!vectors::is_float_type(*query.type())) {
    return std::unexpected(
        ArrowError::invalid_argument("Unsupported data type: " + type_text(*query.type())));
  }
  // Equality is exact: a Float32 query against Float64 vectors is refused, not converted.
  if (!vectors.values()->type()->Equals(*query.type())) {
    return std::unexpected(ArrowError::invalid_argument("Invalid type: expect " +
                                                        type_text(*query.type()) + " got " +
                                                        type_text(*vectors.values()->type())));
  }
  return dispatch(DistanceType::Dot, query, vectors);
}

}  // namespace dot

namespace cosine {

Distances cosine_distance_arrow_batch(const arrow::Array& query,
                                      const arrow::FixedSizeListArray& vectors) {
  // The message has no colon after "type", unlike the l2 and dot ones; code that matches on the
  // text depends on that.
  if (!vectors::is_float_type(*query.type())) {
    return std::unexpected(
        ArrowError::invalid_argument("Unsupported data type " + type_text(*query.type())));
  }
  // Both checks share one wording, but this one names the vectors' type and the one above names
  // the query's.
  if (!vectors.values()->type()->Equals(*query.type())) {
    return std::unexpected(ArrowError::invalid_argument("Unsupported data type " +
                                                        type_text(*vectors.values()->type())));
  }
  return dispatch(DistanceType::Cosine, query, vectors);
}

}  // namespace cosine

}  // namespace vrell_linalg::distance
