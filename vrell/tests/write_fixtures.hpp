#pragma once
// What the write-path tests share: input batches whose rows are numbered, streams and readers
// over them, an observer that records (and can refuse) its calls, and verbs that read written
// data files and datasets back.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/query/stream.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/progress.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_file/reader.hpp"

namespace vrell::testing {

using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;
using vrell_table::format::fragment::Fragment;

/// id: int64, not null.
inline std::shared_ptr<arrow::Schema> id_schema() {
  return arrow::schema({arrow::field("id", arrow::int64(), /*nullable=*/false)});
}

/// Rows first, first + 1, ..., first + n - 1 of `id_schema()`.
inline RecordBatchPtr id_batch(std::int64_t first, std::int64_t n) {
  arrow::Int64Builder ids;
  EXPECT_TRUE(ids.Reserve(n).ok());
  for (std::int64_t i = 0; i < n; ++i) ids.UnsafeAppend(first + i);
  return arrow::RecordBatch::Make(id_schema(), n, {ids.Finish().ValueOrDie()});
}

/// `total` numbered rows in batches of `batch_rows` (the last one shorter).
inline std::vector<RecordBatchPtr> id_batches(std::int64_t total, std::int64_t batch_rows,
                                              std::int64_t first = 0) {
  std::vector<RecordBatchPtr> out;
  for (std::int64_t start = 0; start < total; start += batch_rows) {
    out.push_back(id_batch(first + start, std::min(batch_rows, total - start)));
  }
  return out;
}

/// a: int64 (not null) = first + i, b: utf8 "r<a>", c: float64 a / 2, as the dataset fixtures.
inline RecordBatchPtr abc_batch(std::int64_t first, std::int64_t n,
                                const std::vector<std::string>& names = {"a", "b", "c"}) {
  arrow::Int64Builder a;
  arrow::StringBuilder b;
  arrow::DoubleBuilder c;
  for (std::int64_t i = first; i < first + n; ++i) {
    EXPECT_TRUE(a.Append(i).ok());
    EXPECT_TRUE(b.Append("r" + std::to_string(i)).ok());
    EXPECT_TRUE(c.Append(static_cast<double>(i) / 2).ok());
  }
  const std::shared_ptr<arrow::Schema> full =
      arrow::schema({arrow::field("a", arrow::int64(), false), arrow::field("b", arrow::utf8()),
                     arrow::field("c", arrow::float64())});
  return abc_columns(*full, names, n, a, b, c);
}

inline platform::query::BoxedStream stream_of(std::vector<RecordBatchPtr> batches,
                                              std::shared_ptr<arrow::Schema> schema = id_schema()) {
  return platform::query::memory_stream(std::move(schema), std::move(batches));
}

inline std::shared_ptr<arrow::RecordBatchReader> reader_of(std::vector<RecordBatchPtr> batches,
                                                           std::shared_ptr<arrow::Schema> schema) {
  return arrow::RecordBatchReader::Make(std::move(batches), std::move(schema)).ValueOrDie();
}

/// One call the observer received.
struct ProgressCall {
  bool begin = false;  ///< begin, else complete
  std::string file;    ///< the fragment's one data file
  std::string multipart_id;
  std::size_t files = 0;                   ///< data files the fragment listed
  std::optional<std::uint64_t> row_count;  ///< its physical_rows at the call
  bool operator==(const ProgressCall&) const = default;
};

/// Records every call; refuses the call numbered `fail_at` (0-based) with InvalidInput.
class RecordingProgress final : public dataset::progress::WriteFragmentProgress {
 public:
  explicit RecordingProgress(std::optional<std::size_t> fail_at = std::nullopt)
      : fail_at_(fail_at) {}

  std::string debug() const override { return "RecordingProgress"; }
  vrell_core::Result<void> begin(const Fragment& f, const std::string& multipart_id) override {
    return record({true, f.files.empty() ? "" : f.files.back().path, multipart_id, f.files.size(),
                   f.physical_rows});
  }
  vrell_core::Result<void> complete(const Fragment& f) override {
    return record(
        {false, f.files.empty() ? "" : f.files.back().path, "", f.files.size(), f.physical_rows});
  }

  std::vector<ProgressCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(bool begin) const {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.begin == begin ? 1 : 0;
    return n;
  }

 private:
  vrell_core::Result<void> record(ProgressCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (fail_at_ && calls_.size() == *fail_at_ + 1) {
      return std::unexpected(vrell_core::Error::invalid_input("observer refused"));
    }
    return {};
  }

  std::optional<std::size_t> fail_at_;
  mutable std::mutex mutex_;
  std::vector<ProgressCall> calls_;
};

/// A written data file as its own schema describes it: the rows of each batch and the int64
/// column `column` in file order.
struct FileContents {
  std::vector<std::uint64_t> batch_rows;
  std::vector<std::int64_t> values;
};

inline FileContents read_data_file(const vrell_io::object_store::ObjectStore& store,
                                   const vrell_io::client::Path& base, const std::string& name,
                                   const std::string& column = "id") {
  FileContents out;
  auto reader = vrell_file::reader::FileReader::try_new_self_described(
      store, base.known_child("data").known_child(name), nullptr);
  EXPECT_TRUE(reader.has_value()) << platform::testing::describe_result(reader);
  if (!reader) return out;
  const auto projection = reader->schema();
  for (std::int32_t b = 0; b < reader->num_batches(); ++b) {
    out.batch_rows.push_back(reader->num_rows_in_batch(b));
    auto batch = reader->read_batch(b, vrell_io::ReadBatchParams::full(), projection);
    EXPECT_TRUE(batch.has_value()) << platform::testing::describe_result(batch);
    if (!batch) return out;
    const auto& values = static_cast<const arrow::Int64Array&>(*(*batch)->GetColumnByName(column));
    for (std::int64_t i = 0; i < values.length(); ++i) out.values.push_back(values.Value(i));
  }
  return out;
}

/// Every live row of the dataset, fragment after fragment, with every column of its schema.
inline std::vector<RecordBatchPtr> read_dataset(const dataset::Dataset& ds) {
  std::vector<RecordBatchPtr> out;
  for (const auto& fragment : ds.get_fragments()) {
    auto reader = fragment.open(ds.manifest->schema, /*with_row_id=*/false);
    EXPECT_TRUE(reader.has_value()) << platform::testing::describe_result(reader);
    if (!reader) return out;
    for (std::uint32_t b = 0; b < reader->num_batches(); ++b) {
      auto batch = reader->read_batch(b, vrell_io::ReadBatchParams::full());
      EXPECT_TRUE(batch.has_value()) << platform::testing::describe_result(batch);
      if (batch) out.push_back(std::move(*batch));
    }
  }
  return out;
}

/// The int64 column `column` of every live row of the dataset, in fragment order.
inline std::vector<std::int64_t> dataset_values(const dataset::Dataset& ds,
                                                const std::string& column) {
  std::vector<std::int64_t> out;
  for (const auto& batch : read_dataset(ds)) {
    const auto array = batch->GetColumnByName(column);
    EXPECT_TRUE(array != nullptr) << column;
    if (!array) continue;
    const auto& values = static_cast<const arrow::Int64Array&>(*array);
    for (std::int64_t i = 0; i < values.length(); ++i) out.push_back(values.Value(i));
  }
  return out;
}

/// 0, 1, ..., n - 1 (as a run of numbered rows), offset by `first`.
inline std::vector<std::int64_t> numbered(std::int64_t n, std::int64_t first = 0) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = first + i;
  return out;
}

/// The log of the writer program vrell_write_writer: (first a of the append, version that
/// committed it), one per logged append.
inline std::vector<std::pair<std::int64_t, std::uint64_t>> read_writer_log(
    const std::filesystem::path& path) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::int64_t a = 0;
    std::uint64_t version = 0;
    fields >> a >> version;
    out.emplace_back(a, version);
  }
  return out;
}

}  // namespace vrell::testing
