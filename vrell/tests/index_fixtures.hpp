#pragma once
// A dataset on the local file system for the index tests: written and appended through
// Dataset::write, indexed through create_index, and read back through scans.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell_arrow/status.hpp"

namespace vrell::testing {

using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// id: int64 (nullable), name: utf8; id = first + i, name = "n<id>".
inline std::shared_ptr<arrow::Schema> id_name_schema() {
  return arrow::schema({arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8())});
}

/// `n` rows of id_name_schema from `first`; every `null_every`-th row (from the first) has a
/// null name when set.
inline RecordBatchPtr id_name_batch(std::int64_t first, std::int64_t n,
                                    std::optional<std::int64_t> null_every = {}) {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  for (std::int64_t i = 0; i < n; ++i) {
    EXPECT_TRUE(ids.Append(first + i).ok());
    if (null_every && i % *null_every == 0) {
      EXPECT_TRUE(names.AppendNull().ok());
    } else {
      EXPECT_TRUE(names.Append("n" + std::to_string(first + i)).ok());
    }
  }
  return arrow::RecordBatch::Make(id_name_schema(), n,
                                  {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});
}

class IndexedTable {
 public:
  IndexedTable() : uri_((dir_.path() / "t").string()) {}
  const std::string& uri() const { return uri_; }

  /// Writes (the first call creates, later ones append) `batches` as one new version, at most
  /// `rows_per_file` rows per fragment, and returns the dataset at it.
  dataset::Dataset write(std::vector<RecordBatchPtr> batches,
                         std::uint64_t rows_per_file = 1 << 20) {
    auto schema = batches.empty() ? id_name_schema() : batches.front()->schema();
    auto reader = arrow::RecordBatchReader::Make(std::move(batches), schema).ValueOrDie();
    dataset::write::WriteParams params;
    params.mode = written_ ? dataset::write::WriteMode::Append : dataset::write::WriteMode::Create;
    params.max_rows_per_file = rows_per_file;
    written_ = true;
    auto ds = dataset::Dataset::write(reader, uri_, params);
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : dataset::Dataset{};
  }

  /// The newest version, with a session of its own.
  dataset::Dataset open() const {
    auto ds = dataset::builder::DatasetBuilder::from_uri(uri_).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : dataset::Dataset{};
  }

  /// A B-tree index on `column`, committed (the dataset moves to the new version).
  static void btree(dataset::Dataset& ds, const std::string& column,
                    std::optional<std::string> name = {}) {
    const std::vector<std::string> columns{column};
    ASSERT_OK(ds.create_index(columns, vrell_index::IndexType::Scalar, std::move(name),
                              vrell::index::scalar::ScalarIndexParams{}, /*replace=*/false));
  }

 private:
  platform::testing::TempDir dir_;
  std::string uri_;
  bool written_ = false;
};

/// Every row of the scan, as "id" values (nulls as none), in the scan's order.
inline std::vector<std::optional<std::int64_t>> scanned_ids(
    const dataset::scanner::Scanner& scanner) {
  std::vector<std::optional<std::int64_t>> out;
  auto stream = scanner.try_into_stream();
  EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
  if (!stream) return out;
  while (auto item = (*stream)->next()) {
    EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
    if (!item->has_value()) break;
    const auto& ids = static_cast<const arrow::Int64Array&>(*(**item)->GetColumnByName("id"));
    for (std::int64_t i = 0; i < ids.length(); ++i) {
      out.push_back(ids.IsNull(i) ? std::nullopt : std::optional(ids.Value(i)));
    }
  }
  return out;
}

}  // namespace vrell::testing
