// Sorting buffered batches and writing sorted runs.

#include <arrow/compute/api_vector.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <arrow/record_batch.h>

#include <algorithm>

#include "platform/query/disk_manager.hpp"
#include "platform/query/sort_internal.hpp"

namespace platform::query::internal {

namespace cp = arrow::compute;

// Evaluates each key expression against the original batch and appends the results after its
// columns, in key order. That order has to match the trailing fields of layout.augmented, because
// RecordBatch::Make doesn't check the columns against the schema. Sorting and merging can then
// read the keys as plain columns instead of evaluating the expressions again.
Result<BatchPtr> augment(const SortLayout& layout, const Ordering& keys, const BatchPtr& batch) {
  arrow::ArrayVector columns = batch->columns();
  for (const auto& key : keys) {
    ZORV_ASSIGN_OR_RETURN(auto values, key.expr.evaluate_array(*batch));
    columns.push_back(std::move(values));
  }
  return arrow::RecordBatch::Make(layout.augmented, batch->num_rows(), std::move(columns));
}

Result<BatchPtr> sort_batches(const SortLayout& layout, const std::vector<BatchPtr>& batches,
                              std::optional<std::size_t> fetch) {
  BatchPtr all;
  // A single batch skips the copy that concatenation makes. An empty vector takes the other
  // branch, where Arrow reports an error.
  if (batches.size() == 1) {
    all = batches[0];
  } else {
    QUERY_ARROW_ASSIGN_OR_RETURN(all, arrow::ConcatenateRecordBatches(batches));
  }
  QUERY_ARROW_ASSIGN_OR_RETURN(
      auto indices, cp::SortIndices(arrow::Datum(all), cp::SortOptions(layout.sort_keys)));
  // Cutting the indices before Take means only the kept rows are copied: with 10,000 rows and a
  // fetch of 3, Take gathers 3.
  if (fetch && static_cast<int64_t>(*fetch) < indices->length()) {
    indices = indices->Slice(0, static_cast<int64_t>(*fetch));
  }
  QUERY_ARROW_ASSIGN_OR_RETURN(auto taken, cp::Take(arrow::Datum(all), arrow::Datum(indices)));
  return taken.record_batch();
}

Result<SpilledRun> spill_run(const SortLayout& layout, DiskManager& disk, const BatchPtr& sorted) {
  ZORV_ASSIGN_OR_RETURN(auto file, disk.create_tmp_file("sort-run"));
  QUERY_ARROW_ASSIGN_OR_RETURN(auto out, arrow::io::FileOutputStream::Open(file->path().string()));
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  options.use_threads = false;
  QUERY_ARROW_ASSIGN_OR_RETURN(auto writer,
                               arrow::ipc::MakeFileWriter(out, layout.augmented, options));
  SpilledRun run{file, 0};
  // A batch size of 0 is raised to 1, since a zero step would never advance the loop. Slice
  // shortens the last piece: 20,000 rows at 8192 give batches of 8192, 8192 and 3616, so
  // run.batches ends at 3.
  const auto step = static_cast<int64_t>(std::max<std::size_t>(layout.batch_size, 1));
  for (int64_t offset = 0; offset < sorted->num_rows(); offset += step) {
    QUERY_ARROW_TRY(writer->WriteRecordBatch(*sorted->Slice(offset, step)));
    ++run.batches;
  }
  // Closing the writer adds the IPC footer that the file reader needs to find the batches, so it
  // must come before closing the file.
  QUERY_ARROW_TRY(writer->Close());
  QUERY_ARROW_TRY(out->Close());
  return run;
}

BoxedStream sorted_stream(const SortLayout& layout, BatchPtr sorted) {
  // The position sits behind a shared pointer because the lambda is not mutable and could not
  // change a captured integer.
  auto offset = std::make_shared<int64_t>(0);
  const auto step = static_cast<int64_t>(std::max<std::size_t>(layout.batch_size, 1));
  const int data_columns = layout.schema->num_fields();
  return make_stream(layout.schema,
                     [offset, step, data_columns, sorted = std::move(sorted),
                      schema = layout.schema]() -> std::optional<Result<BatchPtr>> {
                       // A null or empty input ends the stream at the first pull.
                       if (!sorted || *offset >= sorted->num_rows()) return std::nullopt;
                       auto slice = sorted->Slice(*offset, step);
                       *offset += slice->num_rows();
                       arrow::ArrayVector columns(slice->columns().begin(),
                                                  slice->columns().begin() + data_columns);
                       return Result<BatchPtr>(
                           arrow::RecordBatch::Make(schema, slice->num_rows(), std::move(columns)));
                     });
}

}  // namespace platform::query::internal
