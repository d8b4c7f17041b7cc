// The flat search over a stream: each batch's nearest rows picked on the blocking pool, a running
// top-k of them on the calling thread, and the k winners' columns copied once.

#include "vrell_index/vector/flat.hpp"

#include <arrow/builder.h>
#include <arrow/compute/cast.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "platform/log/log.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/schema.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_linalg/kernels.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::flat {

namespace {

namespace runtime = vrell_core::utils::runtime;
namespace fan_out = vrell_core::utils::fan_out;
using vrell_core::Error;
using vrell_core::Result;
using BatchResult = Result<std::shared_ptr<arrow::RecordBatch>>;

constexpr const char* kTarget = "vrell_index::vector::flat";
constexpr const char* kDistance = "_distance";

// One consumer at a time for the tasks that share the stream; empty batches are skipped. Each
// batch is numbered in stream order, which settles ties between equal distances.
class SharedStream {
 public:
  explicit SharedStream(vrell_io::stream::RecordBatchStream& stream) : stream_(stream) {}

  struct Item {
    BatchResult batch;
    std::uint64_t seq = 0;
  };

  /// The next non-empty batch or error, or none at the end.
  std::optional<Item> next() {
    std::lock_guard lock(mutex_);
    while (!ended_) {
      auto item = stream_.next();
      if (!item) break;
      if (!item->has_value() || (**item)->num_rows() > 0) return Item{std::move(*item), seq_++};
    }
    ended_ = true;
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  vrell_io::stream::RecordBatchStream& stream_;
  bool ended_ = false;
  std::uint64_t seq_ = 0;
};

// A scored row: its distance and where it sits in the stream.
struct Hit {
  float distance = 0.0F;
  std::uint64_t seq = 0;
  std::uint32_t row = 0;
};

// The order of the result: numbers ascending, NaN after every number (as the sort kernel ranks
// them), equal distances by their place in the stream.
bool nearer(const Hit& a, const Hit& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan) {
    if (a.distance < b.distance) return true;
    if (b.distance < a.distance) return false;
  }
  return a.seq != b.seq ? a.seq < b.seq : a.row < b.row;
}

// The k nearest hits seen so far, as a heap whose top is the farthest kept.
class Nearest {
 public:
  explicit Nearest(std::size_t k) : k_(k) { hits_.reserve(k); }

  void offer(const Hit& hit) {
    if (hits_.size() < k_) {
      hits_.push_back(hit);
      std::push_heap(hits_.begin(), hits_.end(), nearer);
    } else if (k_ > 0 && nearer(hit, hits_.front())) {
      std::pop_heap(hits_.begin(), hits_.end(), nearer);
      hits_.back() = hit;
      std::push_heap(hits_.begin(), hits_.end(), nearer);
    }
  }

  /// Whether a kept hit is in batch `seq`.
  [[nodiscard]] bool holds(std::uint64_t seq) const {
    return std::any_of(hits_.begin(), hits_.end(), [&](const Hit& h) { return h.seq == seq; });
  }

  /// The hits kept, nearest first.
  std::vector<Hit> sorted() && {
    std::sort_heap(hits_.begin(), hits_.end(), nearer);
    return std::move(hits_);
  }

 private:
  std::size_t k_;
  std::vector<Hit> hits_;
};

// One batch's nearest rows, before their columns are copied out.
struct BatchHits {
  std::shared_ptr<arrow::RecordBatch> batch;
  std::uint64_t seq = 0;
  std::vector<Hit> hits;
};
using BatchHitsResult = Result<BatchHits>;

// The bytes per value of a column the direct copy below handles (fixed-width values of whole
// bytes, or a fixed-size list of them without nulls inside), or 0.
std::int64_t gathered_width(const arrow::Array& column) {
  const auto byte_width = [](const arrow::DataType& type) -> std::int64_t {
    if (type.id() == arrow::Type::BOOL || type.id() == arrow::Type::DICTIONARY ||
        type.id() == arrow::Type::EXTENSION || !arrow::is_fixed_width(type.id())) {
      return 0;
    }
    const int bits = static_cast<const arrow::FixedWidthType&>(type).bit_width();
    return bits % 8 == 0 ? bits / 8 : 0;
  };
  if (column.type_id() == arrow::Type::FIXED_SIZE_LIST) {
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(column);
    if (list.values()->null_count() != 0 || list.values()->data()->buffers.size() != 2) return 0;
    return byte_width(*list.value_type()) * list.list_type()->list_size();
  }
  if (column.data()->buffers.size() != 2) return 0;
  return byte_width(*column.type());
}

// The values of `column` at `rows`, copied directly: a handful of rows per batch costs a copy of
// their bytes instead of a compute-function call per column. Requires gathered_width > 0.
Result<std::shared_ptr<arrow::Array>> gather(const arrow::Array& column, std::int64_t width,
                                             std::span<const std::uint64_t> rows) {
  const auto n = static_cast<std::int64_t>(rows.size());
  const std::uint8_t* from = nullptr;
  std::int64_t from_offset = 0;
  if (column.type_id() == arrow::Type::FIXED_SIZE_LIST) {
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(column);
    const auto& values = *list.values()->data();
    from = values.buffers[1]->data();
    from_offset = (values.offset + list.value_offset(0)) * (width / list.list_type()->list_size());
  } else {
    from = column.data()->buffers[1]->data();
    from_offset = column.offset() * width;
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto data, arrow::AllocateBuffer(n * width));
  for (std::int64_t i = 0; i < n; ++i) {
    std::memcpy(data->mutable_data() + i * width,
                from + from_offset + static_cast<std::int64_t>(rows[i]) * width,
                static_cast<std::size_t>(width));
  }
  std::shared_ptr<arrow::Buffer> validity;
  std::int64_t nulls = 0;
  if (column.null_count() != 0) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto bits, arrow::AllocateEmptyBitmap(n));
    for (std::int64_t i = 0; i < n; ++i) {
      if (column.IsValid(static_cast<std::int64_t>(rows[i]))) {
        arrow::bit_util::SetBit(bits->mutable_data(), i);
      } else {
        ++nulls;
      }
    }
    validity = std::move(bits);
  }
  std::shared_ptr<arrow::Buffer> values = std::move(data);
  if (column.type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return arrow::MakeArray(
        arrow::ArrayData::Make(column.type(), n, {std::move(validity), std::move(values)}, nulls));
  }
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(column);
  auto child = arrow::ArrayData::Make(list.value_type(), n * list.list_type()->list_size(),
                                      {nullptr, std::move(values)}, 0);
  return arrow::MakeArray(arrow::ArrayData::Make(column.type(), n, {std::move(validity)},
                                                 {std::move(child)}, nulls));
}

// The rows at `indices` (UInt64), in that order.
BatchResult take_rows(const arrow::RecordBatch& batch, const arrow::Array& indices) {
  const auto& positions = static_cast<const arrow::UInt64Array&>(indices);
  const std::span<const std::uint64_t> rows(positions.raw_values(),
                                            static_cast<std::size_t>(positions.length()));
  bool direct = positions.null_count() == 0;
  for (int c = 0; direct && c < batch.num_columns(); ++c) {
    direct = gathered_width(*batch.column(c)) > 0;
  }
  if (!direct) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto narrowed, arrow::compute::Cast(indices, arrow::uint32()));
    VRELL_ARROW_ASSIGN_OR_RETURN(
        auto taken, vrell_arrow::take(batch, static_cast<const arrow::UInt32Array&>(*narrowed)));
    return taken;
  }
  arrow::ArrayVector columns;
  columns.reserve(static_cast<std::size_t>(batch.num_columns()));
  for (int c = 0; c < batch.num_columns(); ++c) {
    const auto& column = *batch.column(c);
    VRELL_ASSIGN_OR_RETURN(auto taken, gather(column, gathered_width(column), rows));
    columns.push_back(std::move(taken));
  }
  return arrow::RecordBatch::Make(batch.schema(), positions.length(), std::move(columns));
}

// The column's rows, from offset 0, valid where both the vector and `_rowid` (when the batch
// has it) are: a deleted row and a null vector are never scored.
Result<std::shared_ptr<arrow::FixedSizeListArray>> with_row_id_validity(
    const arrow::RecordBatch& batch, const arrow::FixedSizeListArray& vectors) {
  const std::int64_t dim = vectors.list_type()->list_size();
  auto values = vectors.values()->Slice(vectors.value_offset(0), vectors.length() * dim);
  VRELL_ARROW_ASSIGN_OR_RETURN(auto validity, vrell_linalg::vectors::validity_from_zero(vectors));
  if (const auto row_id = batch.GetColumnByName("_rowid")) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto live, vrell_linalg::vectors::validity_from_zero(*row_id));
    if (validity == nullptr) {
      validity = std::move(live);
    } else if (live != nullptr) {
      VRELL_ARROW_ASSIGN_OR_RETURN(
          validity, arrow::internal::BitmapAnd(arrow::default_memory_pool(), validity->data(), 0,
                                               live->data(), 0, vectors.length(), 0));
    }
  }
  const std::int64_t nulls =
      validity == nullptr
          ? 0
          : vectors.length() - arrow::internal::CountSetBits(validity->data(), 0, vectors.length());
  auto data = arrow::ArrayData::Make(vectors.type(), vectors.length(), {std::move(validity)},
                                     {values->data()}, nulls, 0);
  return std::make_shared<arrow::FixedSizeListArray>(std::move(data));
}

// The checks the distance kernels leave to their callers.
Result<void> check_vectors(const Query& query, const std::shared_ptr<arrow::Array>& column) {
  if (!vrell_linalg::vectors::is_float_vector_type(*column->type())) {
    return std::unexpected(Error::invalid_input(
        fmt::format("column {} is not a vector column: a fixed-size list of float16, float32 or "
                    "float64 values is needed, got {}",
                    query.column, column->type()->ToString())));
  }
  const auto& vectors = static_cast<const arrow::FixedSizeListArray&>(*column);
  const std::int64_t dim = vectors.list_type()->list_size();
  if (dim < 1) {
    return std::unexpected(
        Error::invalid_input(fmt::format("column {} has vectors of dimension 0", query.column)));
  }
  if (vectors.values()->length() < vectors.value_offset(0) + vectors.length() * dim) {
    return std::unexpected(Error::invalid_input(
        fmt::format("column {} holds {} values, fewer than its {} vectors of {} need", query.column,
                    vectors.values()->length() - vectors.value_offset(0), vectors.length(), dim)));
  }
  if (query.key == nullptr) return std::unexpected(Error::invalid_input("the query has no vector"));
  if (query.key->length() != dim) {
    return std::unexpected(Error::invalid_input(
        fmt::format("the query vector has {} values, but the vectors of column {} have {}",
                    query.key->length(), query.column, dim)));
  }
  return {};
}

// The result of a search without rows: the input schema, "_distance" appended unless present.
BatchResult empty_result(const arrow::Schema& schema) {
  auto out_schema = std::make_shared<arrow::Schema>(schema);
  if (schema.GetAllFieldIndices(kDistance).empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(out_schema,
                                 vrell_arrow::schema::try_with_column(schema, distance_field()));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(out_schema));
  return empty;
}

// The batch without an input "_distance", and the distance of each of its rows under `metric`
// (null where the row is deleted or its vector is null).
Result<std::pair<std::shared_ptr<arrow::RecordBatch>, std::shared_ptr<arrow::Array>>> score(
    const Query& query, vrell_linalg::distance::DistanceType metric,
    const arrow::RecordBatch& input) {
  VRELL_ARROW_ASSIGN_OR_RETURN(auto batch, vrell_arrow::drop_column(input, kDistance));
  const auto column = batch->GetColumnByName(query.column);
  if (column == nullptr) {
    return std::unexpected(
        Error::schema(fmt::format("column {} does not exist in dataset", query.column)));
  }
  VRELL_TRY(check_vectors(query, column));
  VRELL_ASSIGN_OR_RETURN(
      auto vectors,
      with_row_id_validity(*batch, static_cast<const arrow::FixedSizeListArray&>(*column)));
  VRELL_ASSIGN_OR_RETURN(auto distances,
                         vrell_linalg::to_engine_result(
                             vrell_linalg::distance::array_kernel(metric)(*query.key, *vectors)));
  return std::pair{std::move(batch), std::move(distances)};
}

// The k nearest scored rows of one batch.
BatchHitsResult batch_hits(const Query& query, const arrow::RecordBatch& input,
                           std::uint64_t seq) {
  VRELL_ASSIGN_OR_RETURN(auto scored, score(query, query.metric_type, input));
  auto& [batch, distances] = scored;
  if (distances->type_id() != arrow::Type::FLOAT) {
    return std::unexpected(Error::internal("the distance kernel returned " +
                                           distances->type()->ToString()));
  }
  const auto& values = static_cast<const arrow::FloatArray&>(*distances);
  Nearest nearest(query.k);
  const std::int64_t n = values.length();
  const float* raw = values.raw_values();
  if (values.null_count() == 0) {
    for (std::int64_t r = 0; r < n; ++r) {
      nearest.offer({raw[r], seq, static_cast<std::uint32_t>(r)});
    }
  } else {
    for (std::int64_t r = 0; r < n; ++r) {
      if (values.IsValid(r)) nearest.offer({raw[r], seq, static_cast<std::uint32_t>(r)});
    }
  }
  return BatchHits{std::move(batch), seq, std::move(nearest).sorted()};
}

// The rows of `batch` (without "_distance") at the hits, in their order, with their distances
// as the last column "_distance"; fields keep their metadata, the schema's own is dropped.
BatchResult rows_of(const arrow::RecordBatch& batch, std::span<const Hit> hits) {
  arrow::UInt64Builder rows;
  arrow::FloatBuilder distances;
  VRELL_ARROW_TRY(rows.Reserve(static_cast<std::int64_t>(hits.size())));
  VRELL_ARROW_TRY(distances.Reserve(static_cast<std::int64_t>(hits.size())));
  for (const Hit& hit : hits) {
    rows.UnsafeAppend(hit.row);
    distances.UnsafeAppend(hit.distance);
  }
  std::shared_ptr<arrow::Array> indices;
  std::shared_ptr<arrow::Array> values;
  VRELL_ARROW_TRY(rows.Finish(&indices));
  VRELL_ARROW_TRY(distances.Finish(&values));
  VRELL_ASSIGN_OR_RETURN(auto taken, take_rows(batch, *indices));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out,
                               vrell_arrow::try_with_column(*taken, distance_field(), values));
  return out->ReplaceSchemaMetadata(nullptr);
}

}  // namespace

std::shared_ptr<arrow::Field> distance_field() {
  return arrow::field(kDistance, arrow::float32(), /*nullable=*/true);
}

BatchResult flat_search_batch(const Query& query, vrell_linalg::distance::DistanceType metric,
                              const std::shared_ptr<arrow::RecordBatch>& input) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "flat_search_batch", [&] {
    return std::vector<platform::log::Field>{
        {"mt", std::string(vrell_linalg::distance::debug(metric))}};
  });
  VRELL_ASSIGN_OR_RETURN(auto scored, score(query, metric, *input));
  auto& [batch, distances] = scored;
  const std::int64_t valid = distances->length() - distances->null_count();
  const auto k = static_cast<std::int64_t>(std::min<std::size_t>(query.k, valid));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto indices,
                               vrell_linalg::kernels::bottom_k_indices(*distances, k));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto scored_batch,
                               vrell_arrow::try_with_column(*batch, distance_field(), distances));
  VRELL_ASSIGN_OR_RETURN(auto nearest, take_rows(*scored_batch, *indices));
  // A result is made of the fields alone: the batch's schema metadata describes its source.
  return nearest->ReplaceSchemaMetadata(nullptr);
}

BatchResult flat_search(vrell_io::stream::RecordBatchStream& stream, const Query& query) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "flat_search");
  const auto schema = stream.schema();
  SharedStream shared(stream);
  // Each batch is reduced to its own k nearest rows where it was scored; only those few rows
  // meet on the calling thread, and the columns are copied once, for the final k.
  Nearest nearest(query.k);
  std::map<std::uint64_t, std::shared_ptr<arrow::RecordBatch>> batches;  // those the hits are in
  std::shared_ptr<arrow::RecordBatch> first;
  std::uint64_t first_seq = std::numeric_limits<std::uint64_t>::max();
  std::optional<Error> failure;
  fan_out::as_completed_until_none(
      runtime::blocking_pool(), kBatchesInFlight,
      [&](std::size_t) -> std::optional<BatchHitsResult> {
        auto item = shared.next();
        if (!item) return std::nullopt;
        if (!item->batch) return std::unexpected(std::move(item->batch).error());
        const platform::log::Span batch_span(
            platform::log::Level::kDebug, kTarget, "flat_search_batch", [&] {
              return std::vector<platform::log::Field>{
                  {"mt", std::string(vrell_linalg::distance::debug(query.metric_type))}};
            });
        return batch_hits(query, **item->batch, item->seq);
      },
      [&](std::size_t, BatchHitsResult result) {
        if (!result) {
          failure.emplace(std::move(result).error());
          return false;
        }
        if (result->seq < first_seq) {
          first_seq = result->seq;
          first = result->batch;
        }
        if (result->hits.empty()) return true;
        for (const Hit& hit : result->hits) nearest.offer(hit);
        batches.emplace(result->seq, std::move(result->batch));
        // A batch none of the kept hits is in is let go.
        std::erase_if(batches, [&](const auto& entry) { return !nearest.holds(entry.first); });
        return true;
      });
  if (failure) return std::unexpected(std::move(*failure));
  if (first == nullptr) return empty_result(*schema);
  const auto hits = std::move(nearest).sorted();
  if (hits.empty()) return rows_of(*first, {});
  std::vector<std::shared_ptr<arrow::RecordBatch>> pieces;
  pieces.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size();) {
    // Neighbouring hits from one batch are copied together.
    std::size_t j = i + 1;
    while (j < hits.size() && hits[j].seq == hits[i].seq) ++j;
    VRELL_ASSIGN_OR_RETURN(
        auto piece, rows_of(*batches.at(hits[i].seq), std::span(hits).subspan(i, j - i)));
    pieces.push_back(std::move(piece));
    i = j;
  }
  if (pieces.size() == 1) return pieces.front();
  return concat_batches(pieces.front()->schema(), pieces);
}

}  // namespace vrell_index::vector::flat
