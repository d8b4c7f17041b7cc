// The merge of sorted runs read back from their IPC files.
//
// Each round takes the current batch of every run, sorts their union (stably, so that each run's
// rows keep their order), and hands out the rows up to the first row that ends a run's current
// batch while that run has more batches: no later row of any run can sort before it. Every round
// uses up at least one current batch.

#include <arrow/array.h>
#include <arrow/compute/api_vector.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/query/disk_manager.hpp"
#include "platform/query/sort_internal.hpp"

namespace platform::query::internal {

namespace cp = arrow::compute;

namespace {

// A file whose asynchronous reads complete on the calling thread, so that reading a run never
// hands work to Arrow's own I/O thread pool.
class SyncFile final : public arrow::io::RandomAccessFile {
 public:
  explicit SyncFile(std::shared_ptr<arrow::io::RandomAccessFile> inner) : inner_(std::move(inner)) {}

  arrow::Status Close() override { return inner_->Close(); }
  arrow::Result<int64_t> Tell() const override { return inner_->Tell(); }
  bool closed() const override { return inner_->closed(); }
  arrow::Status Seek(int64_t position) override { return inner_->Seek(position); }
  arrow::Result<int64_t> GetSize() override { return inner_->GetSize(); }
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override { return inner_->Read(nbytes, out); }
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override {
    return inner_->Read(nbytes);
  }
  arrow::Result<int64_t> ReadAt(int64_t position, int64_t nbytes, void* out) override {
    return inner_->ReadAt(position, nbytes, out);
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(int64_t position, int64_t nbytes) override {
    return inner_->ReadAt(position, nbytes);
  }
  arrow::Future<std::shared_ptr<arrow::Buffer>> ReadAsync(const arrow::io::IOContext&,
                                                          int64_t position, int64_t nbytes) override {
    return arrow::Future<std::shared_ptr<arrow::Buffer>>::MakeFinished(inner_->ReadAt(position, nbytes));
  }
  arrow::Future<std::shared_ptr<arrow::Buffer>> ReadAsync(const arrow::io::IOContext& context,
                                                          int64_t position, int64_t nbytes,
                                                          bool) override {
    return ReadAsync(context, position, nbytes);
  }

 private:
  std::shared_ptr<arrow::io::RandomAccessFile> inner_;
};

struct Cursor {
  SpilledRun run;
  std::shared_ptr<arrow::ipc::RecordBatchFileReader> reader;
  int next_batch = 0;
  BatchPtr current;  // rows not yet handed out; null or empty when exhausted

  bool has_more() const { return next_batch < run.batches; }

  Result<void> refill() {
    while ((!current || current->num_rows() == 0) && has_more()) {
      QUERY_ARROW_ASSIGN_OR_RETURN(current, reader->ReadRecordBatch(next_batch++));
    }
    return {};
  }
  bool exhausted() const { return (!current || current->num_rows() == 0) && !has_more(); }
};

class Merger {
 public:
  Merger(SortLayout layout, std::vector<Cursor> cursors, std::optional<std::size_t> fetch)
      : layout_(std::move(layout)), cursors_(std::move(cursors)), remaining_(fetch) {}

  std::optional<Result<BatchPtr>> next() {
    if (remaining_ && *remaining_ == 0) return std::nullopt;
    auto batch = round();
    if (!batch) return Result<BatchPtr>(std::unexpected(std::move(batch).error()));
    if (!*batch) return std::nullopt;
    BatchPtr out = std::move(*batch);
    if (remaining_) {
      const auto keep = std::min<int64_t>(out->num_rows(), static_cast<int64_t>(*remaining_));
      out = out->Slice(0, keep);
      *remaining_ -= static_cast<std::size_t>(keep);
    }
    const int data_columns = layout_.schema->num_fields();
    arrow::ArrayVector columns(out->columns().begin(), out->columns().begin() + data_columns);
    return Result<BatchPtr>(
        arrow::RecordBatch::Make(layout_.schema, out->num_rows(), std::move(columns)));
  }

 private:
  // The next merged piece (augmented), or null at the end.
  Result<BatchPtr> round() {
    std::vector<Cursor*> live;
    for (auto& c : cursors_) {
      ZORV_TRY(c.refill());
      if (!c.exhausted()) live.push_back(&c);
    }
    if (live.empty()) return BatchPtr();
    if (live.size() == 1) return std::exchange(live[0]->current, nullptr);
    std::vector<BatchPtr> window;
    std::vector<int64_t> starts;
    int64_t total = 0;
    for (Cursor* c : live) {
      starts.push_back(total);
      total += c->current->num_rows();
      window.push_back(c->current);
    }
    QUERY_ARROW_ASSIGN_OR_RETURN(auto all, arrow::ConcatenateRecordBatches(window));
    QUERY_ARROW_ASSIGN_OR_RETURN(
        auto indices, cp::SortIndices(arrow::Datum(all), cp::SortOptions(layout_.sort_keys)));
    const auto& order = static_cast<const arrow::UInt64Array&>(*indices);
    // Position in sorted order of each window row.
    std::vector<int64_t> position(static_cast<std::size_t>(total));
    for (int64_t i = 0; i < total; ++i) position[order.Value(i)] = i;
    int64_t cut = total - 1;
    for (std::size_t r = 0; r < live.size(); ++r) {
      if (!live[r]->has_more()) continue;
      const int64_t last = starts[r] + live[r]->current->num_rows() - 1;
      cut = std::min(cut, position[static_cast<std::size_t>(last)]);
    }
    std::vector<int64_t> taken(live.size(), 0);
    for (int64_t i = 0; i <= cut; ++i) {
      const auto row = static_cast<int64_t>(order.Value(i));
      const auto r = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) -
                                              starts.begin() - 1);
      ++taken[r];
    }
    for (std::size_t r = 0; r < live.size(); ++r) {
      live[r]->current = live[r]->current->Slice(taken[r]);
    }
    QUERY_ARROW_ASSIGN_OR_RETURN(
        auto piece, cp::Take(arrow::Datum(all), arrow::Datum(indices->Slice(0, cut + 1))));
    return piece.record_batch();
  }

  SortLayout layout_;
  std::vector<Cursor> cursors_;
  std::optional<std::size_t> remaining_;
};

}  // namespace

Result<BoxedStream> merge_runs(const SortLayout& layout, std::vector<SpilledRun> runs,
                               std::optional<std::size_t> fetch) {
  std::vector<Cursor> cursors;
  for (auto& run : runs) {
    QUERY_ARROW_ASSIGN_OR_RETURN(auto file,
                                 arrow::io::ReadableFile::Open(run.file->path().string()));
    // Read on the calling thread: the engine's work does not go to Arrow's own thread pools.
    auto options = arrow::ipc::IpcReadOptions::Defaults();
    options.use_threads = false;
    QUERY_ARROW_ASSIGN_OR_RETURN(
        auto reader, arrow::ipc::RecordBatchFileReader::Open(std::make_shared<SyncFile>(file), options));
    cursors.push_back(Cursor{std::move(run), std::move(reader), 0, nullptr});
  }
  auto merger = std::make_shared<Merger>(layout, std::move(cursors), fetch);
  return make_stream(layout.schema, [merger] { return merger->next(); });
}

}  // namespace platform::query::internal
