#pragma once
// A catalogue and a vector table "vectordb" of the test's own, with the generated model of the
// application's width, for the embedding and answering tests. Nothing here touches the
// process's once-cells.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nollo/semantic/semantic.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "nollo/tests/embedding_model.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table.hpp"

namespace nollo::testing {

/// One row of the vector table.
struct VectorRow {
  std::int64_t id;
  std::int64_t source_id;
  std::vector<float> vector;
};

/// Every row of the service's vector table, by id (a plain scan).
inline std::vector<VectorRow> read_vector_rows(const semantic::semantic::Semantic& semantic) {
  auto stream = semantic.table()->query().execute();
  EXPECT_TRUE(stream.has_value()) << stream.error().to_string();
  if (!stream) return {};
  auto batches = vrelldb::arrow::collect(**stream);
  EXPECT_TRUE(batches.has_value()) << batches.error().to_string();
  std::vector<VectorRow> rows;
  if (!batches) return rows;
  for (const auto& batch : *batches) {
    const auto ids = std::static_pointer_cast<arrow::Int64Array>(batch->GetColumnByName("id"));
    const auto sources =
        std::static_pointer_cast<arrow::Int64Array>(batch->GetColumnByName("source_id"));
    const auto lists =
        std::static_pointer_cast<arrow::FixedSizeListArray>(batch->GetColumnByName("vector"));
    const auto values = std::static_pointer_cast<arrow::FloatArray>(lists->values());
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      VectorRow row{ids->Value(i), sources->Value(i), {}};
      const std::int64_t first = lists->value_offset(i);
      for (std::int64_t j = 0; j < lists->value_length(i); ++j) {
        row.vector.push_back(values->Value(first + j));
      }
      rows.push_back(std::move(row));
    }
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return rows;
}

/// The `k` ids of `rows` nearest `query` by cosine distance, nearest first.
inline std::vector<std::int64_t> brute_force(const std::vector<VectorRow>& rows,
                                             const std::vector<float>& query, std::size_t k) {
  std::vector<std::pair<double, std::int64_t>> ranked;
  for (const auto& row : rows) {
    double dot = 0, qq = 0, rr = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
      dot += static_cast<double>(row.vector[i]) * query[i];
      qq += static_cast<double>(query[i]) * query[i];
      rr += static_cast<double>(row.vector[i]) * row.vector[i];
    }
    ranked.emplace_back(1.0 - dot / std::sqrt(qq * rr), row.id);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::min(k, ranked.size()); ++i) ids.push_back(ranked[i].second);
  return ids;
}

/// Waits up to `limit` for `done` to hold.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class RetrievalTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_EQ(resources_.error(), "");
    open_semantic();
  }

  /// (Re)opens the service on the test's database folder, as a new process would.
  void open_semantic() {
    semantic_.reset();
    auto opened =
        semantic::semantic::Semantic::initialize(location(), "vectordb", resources_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    semantic_.emplace(std::move(*opened));
  }

  std::string location() const { return (dir_ / "zorv").string(); }
  const semantic::semantic::Semantic& semantic() const { return *semantic_; }

  /// Stores a content row with `text` (status `status`) and returns its id.
  std::int64_t add_content(const std::string& text, std::int64_t source_id = 1,
                           std::string_view status = "InitialWrite") {
    exec(fmt::format(
        "INSERT INTO content (hash, title, header, source_id, source_type, text, status, "
        "chunk_number, metadata) VALUES ('h{}', 'Title', '[\"Head\"]', {}, 'files', '{}', '{}', "
        "0, '{{}}')",
        next_hash_++, source_id, text, status));
    return scalar("SELECT max(id) AS n FROM content");
  }

  /// The question's vector for `text` (unit length), as the answering commands make it.
  std::vector<float> question_vector(const std::string& text) const {
    ::testing::internal::CaptureStderr();
    auto vectors = semantic().llm().embed(text);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vectors.has_value());
    return vectors ? vectors->front() : std::vector<float>();
  }

  std::vector<VectorRow> table_rows() const { return read_vector_rows(semantic()); }

  ModelResources resources_;
  std::optional<semantic::semantic::Semantic> semantic_;
  int next_hash_ = 0;
};

}  // namespace nollo::testing
