/*
 * Holds quantised vectors and their row ids as two parallel arrays and scores queries against
 * them. An index starts as a template with a quantiser only; load reads one partition into a new
 * index that shares that quantiser. A search waits for the prefilter, moves to a CPU worker unless
 * it is on one, checks its input, filters the rows and ranks the distances. Row r owns the m code
 * bytes from r·m, and filter_arrays and remap keep both arrays in step.
 */
#include "vrell/index/vector/pq/pq_index.hpp"

#include <arrow/array/builder_primitive.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "vrell/index/prefilter.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_io/encodings/plain.hpp"

namespace vrell::index::vector::pq {

using vrell_core::Error;
namespace runtime = vrell_core::utils::runtime;
using Codes = std::shared_ptr<arrow::UInt8Array>;
using Ids = std::shared_ptr<arrow::UInt64Array>;

namespace {

constexpr const char* kTarget = "vrell::index::vector::pq";

template <typename Builder, typename Array>
Result<std::shared_ptr<Array>> finish(Builder& builder) {
  std::shared_ptr<Array> out;
  VRELL_ARROW_TRY(builder.Finish(&out));
  return out;
}

// Scores the rows and keeps the nearest; runs on a CPU worker.
Result<BatchPtr> score(const ProductQuantizerPtr& pq, Codes code, Ids row_ids,
                       const PreFilterPtr& prefilter, const Query& query) {
  const auto m = static_cast<std::int32_t>(pq->num_sub_vectors());
  // Filtering comes before scoring, so excluded rows cost no distance computation and cannot take
  // places among the nearest. The arrays are by-value parameters, so reassigning them leaves the
  // index's own untouched.
  if (prefilter && !prefilter->is_empty()) {
    VRELL_ASSIGN_OR_RETURN(std::tie(code, row_ids),
                           PQIndex::filter_arrays(*prefilter, code, row_ids, m));
  }
  VRELL_ASSIGN_OR_RETURN(auto distances, pq->compute_distances(*query.key, *code));
  // The distances hold no nulls, so the plain ranking applies.
  return traits::nearest_search_result(
      std::span<const float>(distances->raw_values(), static_cast<std::size_t>(distances->length())),
      std::span<const std::uint64_t>(row_ids->raw_values(),
                                     static_cast<std::size_t>(row_ids->length())),
      traits::search_limit(query));
}

// The checks of a search, then the scoring, on the calling thread.
Result<BatchPtr> search_rows(const ProductQuantizerPtr& pq, const Codes& code, const Ids& row_ids,
                             const PreFilterPtr& prefilter, const Query& query) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "PQIndex::search");
  // True for a template that was never loaded. An empty partition has arrays of length 0 and
  // passes.
  if (!code || !row_ids) {
    return std::unexpected(Error::index("PQIndex::search: PQ is not initialized"));
  }
  // The query must be as wide as the quantiser's vectors; a missing key is reported as 0 values.
  if (!query.key || static_cast<std::size_t>(query.key->length()) != pq->dimension()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("PQIndex::search: the query has {} values, the index's vectors {}",
                    query.key ? query.key->length() : 0, pq->dimension())));
  }
  return score(pq, code, row_ids, prefilter, query);
}

}  // namespace

std::string PQIndex::debug() const {
  return fmt::format("PQ(m={}, nbits={}, {})", pq_->num_sub_vectors(), pq_->num_bits(),
                     vrell_linalg::distance::to_string(metric_type_));
}

Result<nlohmann::ordered_json> PQIndex::statistics() const {
  nlohmann::ordered_json out;
  out["index_type"] = "PQ";
  out["nbits"] = pq_->num_bits();
  out["num_sub_vectors"] = pq_->num_sub_vectors();
  out["dimension"] = pq_->dimension();
  out["metric_type"] = std::string(vrell_linalg::distance::to_string(metric_type_));
  return out;
}

Result<vrell_core::utils::roaring::Bitmap> PQIndex::calculate_included_frags() const {
  if (!row_ids_) {
    return std::unexpected(
        Error::index("PQIndex::caclulate_included_frags: PQ is not initialized"));
  }
  vrell_core::utils::roaring::Bitmap out;
  for (std::int64_t i = 0; i < row_ids_->length(); ++i) {
    // The upper 32 bits of a row id are the fragment id: 12884901893 is 3·2^32 + 5 and yields
    // fragment 3. The bitmap absorbs repeats.
    out.add(static_cast<std::uint32_t>(row_ids_->Value(i) >> 32));
  }
  return out;
}

Result<BatchPtr> PQIndex::search(const Query& query, const PreFilterPtr& prefilter) const {
  // The wait happens on the calling thread, before a task is queued, so the scoring task does not
  // hold a worker while the filter is still loading.
  if (prefilter) {
    VRELL_TRY(prefilter->wait_for_ready());
  }
  // Already on a CPU worker: score here rather than wait for a task queued behind this one.
  if (runtime::cpu_pool().on_worker_thread()) return search_here(query, prefilter);
  // The task captures shared pointers and a copy of the query rather than `this`, and get() blocks
  // until the result is there.
  return runtime::spawn_cpu([pq = pq_, code = code_, row_ids = row_ids_, prefilter, query] {
           return search_rows(pq, code, row_ids, prefilter, query);
         })
      .get();
}

// Scores on the calling thread and, unlike search, does not call wait_for_ready, so that is left
// to the caller.
Result<BatchPtr> PQIndex::search_here(const Query& query, const PreFilterPtr& prefilter) const {
  return search_rows(pq_, code_, row_ids_, prefilter, query);
}

// Reads a partition stored as all codes followed by all row ids, 8 bytes each. For 1,000 rows of
// 16 codes at offset 4,096 that is 16,000 + 8,000 bytes, ending at 28,096. The template itself is
// not changed.
Result<std::unique_ptr<traits::VectorIndex>> PQIndex::load(ReaderPtr reader, std::uint64_t offset,
                                                           std::uint64_t length) const {
  const std::uint64_t m = pq_->num_sub_vectors();
  std::uint64_t code_bytes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t end = 0;
  // Offset and length come from the file, so each step is checked for overflow. length * 8 can
  // itself wrap unnoticed by the builtin, which is why the separate bound on length is needed.
  if (__builtin_mul_overflow(m, length, &code_bytes) ||
      __builtin_add_overflow(code_bytes, length * 8, &bytes) || length > (UINT64_MAX / 8) ||
      __builtin_add_overflow(offset, bytes, &end)) {
    return std::unexpected(Error::index(fmt::format(
        "PQ partition of {} rows of {} codes at {} does not fit a file", length, m, offset)));
  }
  // A partition without rows does no read and is decoded from this zero-byte buffer.
  std::shared_ptr<arrow::Buffer> data = std::make_shared<arrow::Buffer>(nullptr, 0);
  if (length > 0) {
    VRELL_ASSIGN_OR_RETURN(data, reader->get_range(offset, end));
    // A short buffer would shift or cut the row ids split off below, so it is refused here.
    if (static_cast<std::uint64_t>(data->size()) != bytes) {
      return std::unexpected(Error::io(fmt::format(
          "short read of a PQ partition at {}: {} of {} bytes", offset, data->size(), bytes)));
    }
  }
  namespace plain = vrell_io::encodings::plain;
  const auto split = static_cast<std::int64_t>(code_bytes);
  VRELL_ASSIGN_OR_RETURN(
      auto codes,
      plain::bytes_to_array(arrow::uint8(), arrow::SliceBuffer(data, 0, split), code_bytes, 0));
  VRELL_ASSIGN_OR_RETURN(
      auto ids,
      plain::bytes_to_array(arrow::uint64(), arrow::SliceBuffer(data, split, data->size() - split),
                            length, 0));
  return std::make_unique<PQIndex>(pq_, metric_type_,
                                   std::static_pointer_cast<arrow::UInt8Array>(codes),
                                   std::static_pointer_cast<arrow::UInt64Array>(ids));
}

// Builds new arrays in row order, and ids the map does not name stay as they are. With 7 mapped to
// 20 and 8 mapped to nothing, rows [7, 8, 9] become [20, 9], and at m = 2 code bytes 0-1 and 4-5
// survive.
Result<void> PQIndex::remap(const traits::RowIdMap& mapping) {
  const std::size_t m = pq_->num_sub_vectors();
  if (!code_ || !row_ids_ || m == 0) {
    return std::unexpected(Error::index("PQIndex::remap: PQ is not initialized"));
  }
  arrow::UInt8Builder codes;
  arrow::UInt64Builder ids;
  const std::uint8_t* raw = code_->raw_values();
  for (std::int64_t r = 0; r < row_ids_->length(); ++r) {
    std::uint64_t id = row_ids_->Value(r);
    if (const auto it = mapping.find(id); it != mapping.end()) {
      if (!it->second) continue;  // deleted: the row goes with its codes
      id = *it->second;
    }
    VRELL_ARROW_TRY(ids.Append(id));
    VRELL_ARROW_TRY(codes.AppendValues(raw + static_cast<std::size_t>(r) * m, m));
  }
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  VRELL_ASSIGN_OR_RETURN(code_, (finish<arrow::UInt8Builder, arrow::UInt8Array>(codes)));
  VRELL_ASSIGN_OR_RETURN(row_ids_, (finish<arrow::UInt64Builder, arrow::UInt64Array>(ids)));
  return {};
}

// Copies out the rows the prefilter lets through. filter_row_ids answers with positions in the
// array, not with row ids, so one position selects both the id and its codes: with m = 2,
// positions [0, 2] take code bytes 0-1 and 4-5.
Result<std::pair<Codes, Ids>> PQIndex::filter_arrays(const prefilter::PreFilter& prefilter,
                                                     const Codes& code, const Ids& row_ids,
                                                     std::int32_t m) {
  const std::span<const std::uint64_t> ids(row_ids->raw_values(),
                                           static_cast<std::size_t>(row_ids->length()));
  VRELL_ASSIGN_OR_RETURN(const auto positions, prefilter.filter_row_ids(ids));
  arrow::UInt8Builder codes_out;
  arrow::UInt64Builder ids_out;
  const auto width = static_cast<std::size_t>(m);
  // UnsafeAppend does not check capacity, so both builders must reserve their full size before the
  // loop.
  VRELL_ARROW_TRY(codes_out.Reserve(static_cast<std::int64_t>(positions.size() * width)));
  VRELL_ARROW_TRY(ids_out.Reserve(static_cast<std::int64_t>(positions.size())));
  const std::uint8_t* raw = code->raw_values();
  for (const std::uint64_t p : positions) {
    ids_out.UnsafeAppend(ids[p]);
    for (std::size_t j = 0; j < width; ++j) codes_out.UnsafeAppend(raw[p * width + j]);
  }
  VRELL_ASSIGN_OR_RETURN(auto c, (finish<arrow::UInt8Builder, arrow::UInt8Array>(codes_out)));
  VRELL_ASSIGN_OR_RETURN(auto i, (finish<arrow::UInt64Builder, arrow::UInt64Array>(ids_out)));
  return std::pair{std::move(c), std::move(i)};
}

}  // namespace vrell::index::vector::pq
