/*
 * Builds test rows whose content depends only on the row id and the dimension. The batch builder
 * fills three columns side by side, taking each row's floats from the vector generator, then joins
 * them under the shared schema. No state outlives a call, so batches built separately agree on any
 * id they share.
 */
#include "vrelldb/testing/vectors.hpp"

#include <arrow/builder.h>

namespace vrelldb::testing {

std::shared_ptr<::arrow::Schema> vector_schema(std::int32_t dim) {
  return ::arrow::schema(
      {::arrow::field("id", ::arrow::int64(), false),
       ::arrow::field("source_id", ::arrow::int64(), false),
       ::arrow::field(
           "vector",
           ::arrow::fixed_size_list(::arrow::field("item", ::arrow::float32(), true), dim), true)});
}

std::vector<float> vector_of(std::int64_t id, std::int32_t dim) {
  std::vector<float> out(static_cast<std::size_t>(dim));
  // The + 1 gives id 0 a nonzero seed; the xor-shift steps below would keep a zero state at zero.
  std::uint64_t state = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& v : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 24 bits fit a float exactly: 0 gives -1, 2^23 gives 0, and 2^24 - 1 stays just under
    // 1.
    v = static_cast<float>(state >> 40) / static_cast<float>(1ULL << 23) - 1.0F;
  }
  return out;
}

std::shared_ptr<::arrow::RecordBatch> vector_batch(std::int64_t first_id, std::int64_t rows,
                                                   std::int32_t dim) {
  ::arrow::Int64Builder ids;
  ::arrow::Int64Builder sources;
  ::arrow::FloatBuilder values;
  (void)values.Reserve(rows * dim);
  for (std::int64_t r = 0; r < rows; ++r) {
    (void)ids.Append(first_id + r);
    (void)sources.Append((first_id + r) / 10);
    // UnsafeAppend skips the capacity check, so it relies on the rows * dim reserved above.
    for (const float v : vector_of(first_id + r, dim)) values.UnsafeAppend(v);
  }
  std::shared_ptr<::arrow::Array> id_array;
  std::shared_ptr<::arrow::Array> source_array;
  std::shared_ptr<::arrow::Array> value_array;
  (void)ids.Finish(&id_array);
  (void)sources.Finish(&source_array);
  (void)values.Finish(&value_array);
  auto schema = vector_schema(dim);
  auto vectors =
      std::make_shared<::arrow::FixedSizeListArray>(schema->field(2)->type(), rows, value_array);
  return ::arrow::RecordBatch::Make(schema, rows, {id_array, source_array, vectors});
}

}  // namespace vrelldb::testing
