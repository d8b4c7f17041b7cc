/*
 * Reads one vector column into a single array for training and turns durations into text. Control
 * enters at maybe_sample_training_data, which counts the live rows and picks a sample or a full
 * scan. Either path yields one record batch, so the column checks and the null filter after it
 * serve both. The first failing step ends the call with its error. The two text functions are
 * independent of the reading.
 */
#include "vrell/index/vector/utils.hpp"

#include <arrow/compute/api_vector.h>
#include <arrow/record_batch.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "vrell/dataset/scanner.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell::index::vector::utils {

using vrell_core::Error;
using vrell_core::Result;

namespace {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// Every live row of the projection, read by a scan and put into one batch.
Result<BatchPtr> read_whole_column(const vrell::dataset::Dataset& dataset,
                                   const std::string& column,
                                   const std::shared_ptr<arrow::Schema>& schema) {
  auto scanner = dataset.scan();
  const std::string columns[] = {column};
  VRELL_TRY(scanner.project(columns));
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  std::vector<BatchPtr> batches;
  while (auto item = stream->next()) {
    VRELL_ASSIGN_OR_RETURN(auto batch, std::move(*item));
    batches.push_back(std::move(batch));
  }
  // Concatenation needs at least one batch, so an empty scan builds its result from the caller's
  // schema; the column lookup and type check then work as usual.
  if (batches.empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(schema));
    return empty;
  }
  // A lone batch is handed on as it is, which avoids the copy that concatenating makes.
  if (batches.size() == 1) return batches.front();
  VRELL_ARROW_ASSIGN_OR_RETURN(auto whole, arrow::ConcatenateRecordBatches(batches));
  return whole;
}

}  // namespace

Result<std::shared_ptr<arrow::FixedSizeListArray>> drop_null_vectors(
    const arrow::FixedSizeListArray& vectors) {
  if (vectors.null_count() == 0) {
    return std::make_shared<arrow::FixedSizeListArray>(vectors.data());
  }
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  // Slice(0) yields the shared pointer DropNull needs from a plain reference, without copying
  // values. The filter keeps the type, so the cast below holds.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto valid, arrow::compute::DropNull(vectors.Slice(0)));
  return std::static_pointer_cast<arrow::FixedSizeListArray>(valid.make_array());
}

Result<std::shared_ptr<arrow::FixedSizeListArray>> maybe_sample_training_data(
    const vrell::dataset::Dataset& dataset, std::string_view column,
    std::uint64_t sample_size_hint) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, dataset.count_rows());
  const std::string name(column);
  const std::string_view columns[] = {column};
  VRELL_ASSIGN_OR_RETURN(auto projection, dataset.manifest->schema.project(columns));
  BatchPtr batch;
  // Strictly greater: with a hint of 1000, 1001 rows are sampled but 1000 are scanned whole. Nulls
  // are dropped only afterwards, so the result can be shorter than the hint.
  if (rows > sample_size_hint) {
    VRELL_ASSIGN_OR_RETURN(batch, dataset.sample(sample_size_hint, projection));
  } else {
    VRELL_ASSIGN_OR_RETURN(batch, read_whole_column(dataset, name, projection.to_arrow()));
  }
  auto array = batch->GetColumnByName(name);
  if (array == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("Sample training data: column {} does not exist in return", column)));
  }
  // Guards the unchecked static_cast below.
  if (array->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index(fmt::format("Sample training data: column {} is not a fixed size list: {}",
                                 column, vrell_io::type_text(*array->type()))));
  }
  return drop_null_vectors(static_cast<const arrow::FixedSizeListArray&>(*array));
}

std::string seconds_text(std::chrono::nanoseconds elapsed, bool pad) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The remainder is under one second: 1.5 s gives 1 + 500000000 / 1e9.
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>((elapsed - whole).count()) / 1e9f;
  std::array<char, 64> buffer{};
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed)
          .ptr;
  std::string text(buffer.data(), end);
  // The width counts the whole text, point included: "3" becomes "03", while "0.25" stays.
  if (pad && text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

std::string millis_text(std::chrono::nanoseconds elapsed) {
  // The cast truncates, so 1,999,999 ns prints "1".
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace vrell::index::vector::utils
