#pragma once
// Data shared by the kernel benchmarks: random vectors, batches and a stream over them.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vrell_io/stream.hpp"

namespace bench::kernels {

/// A stream over batches held in memory (shared, not copied).
class BatchStream final : public vrell_io::stream::RecordBatchStream {
 public:
  BatchStream(std::shared_ptr<arrow::Schema> schema,
              const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches)
      : schema_(std::move(schema)), batches_(batches) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  std::optional<vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>> next() override {
    if (pos_ == batches_.size()) return std::nullopt;
    return batches_[pos_++];
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches_;
  std::size_t pos_ = 0;
};

/// The k-means benchmark (bench_kmeans.cpp).
void run_kmeans();

}  // namespace bench::kernels
