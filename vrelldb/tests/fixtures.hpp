/*
 * Gives each test a fresh database and the helpers to fill it. GoogleTest builds a new fixture
 * object per test, so `dir_` and everything under it belong to one test; connections and tables
 * are opened on `folder()`, and rows go in through `append`.
 */
#pragma once
// A temporary database folder with the application's table shape, for the interface tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace vrelldb::testing {

class DatabaseTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kDim = 8;

  // One level below `dir_`, which leaves room for tests to put things beside the database.
  std::string folder() const { return (dir_ / "db").string(); }

  connection::Connection open_db() {
    auto db = connection::connect(folder()).execute();
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    return std::move(*db);
  }

  /// A table of `batches` batches of `rows` rows, ids from 0.
  table::Table make_table(const std::string& name, int batches, std::int64_t rows,
                          std::int32_t dim = kDim) {
    auto db = open_db();
    auto t = db.create_empty_table(name, vector_schema(dim)).execute();
    EXPECT_TRUE(t.has_value()) << t.error().to_string();
    // Ids run on across batches: 2 batches of 200 give 0..199 and 200..399. Each append commits
    // once, so the table ends at version 1 + `batches`.
    for (int b = 0; b < batches; ++b) append(*t, b * rows, rows, dim);
    return std::move(*t);
  }

  // A failed ASSERT returns from this helper only; the calling test goes on.
  static void append(const table::Table& t, std::int64_t first, std::int64_t rows,
                     std::int32_t dim = kDim) {
    const auto batch = vector_batch(first, rows, dim);
    const auto added = t.add(arrow::reader_of(batch->schema(), {batch})).execute();
    ASSERT_TRUE(added.has_value()) << added.error().to_string();
  }

  platform::testing::TempDir dir_;
};

/// A reader in the table shape whose batches after the first `good` fail.
class FailingReader final : public ::arrow::RecordBatchReader {
 public:
  explicit FailingReader(int good = 1, std::int32_t dim = 4) : good_(good), dim_(dim) {}
  std::shared_ptr<::arrow::Schema> schema() const override { return vector_schema(dim_); }
  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* batch) override {
    // `read_` stays put here, so further reads fail again. With `good` = 1 the first read gives
    // ids 0 and 1, the second this error.
    if (read_ == good_) return ::arrow::Status::IOError("source went away");
    *batch = vector_batch(2 * read_++, 2, dim_);
    return ::arrow::Status::OK();
  }

 private:
  int good_;
  std::int32_t dim_;
  int read_ = 0;
};

}  // namespace vrelldb::testing
