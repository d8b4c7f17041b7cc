// The semantic service: the vector table's schema, opening or creating it, appends and search,
// and the process cell built once.
#include "nollo/semantic/semantic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "nollo/semantic_service.hpp"
#include "nollo/tests/once_cells.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "vrelldb/table.hpp"

namespace nollo::semantic::semantic {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<llamacpp::Embedding> unit_vectors(std::size_t count, std::size_t width = 384) {
  std::vector<llamacpp::Embedding> out;
  for (std::size_t i = 0; i < count; ++i) {
    llamacpp::Embedding v(width, 0.0f);
    v[i % width] = 1.0f + static_cast<float>(i);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::int64_t> iota(std::size_t count, std::int64_t first) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<std::int64_t>(i));
  return out;
}

TEST(VectorSchema, IsTheTablesThreeColumns) {
  EXPECT_EQ(vector_schema()->ToString(/*show_metadata=*/true),
            "id: int64 not null\n"
            "source_id: int64 not null\n"
            "vector: fixed_size_list<item: float>[384]");
  EXPECT_EQ(vector_schema()->metadata(), nullptr);
}

class SemanticTest : public testing::RetrievalTest {
 protected:
  std::uint64_t rows() const { return semantic().table()->count_rows().value(); }
  std::uint64_t version() const { return semantic().table()->version().value(); }
};

TEST_F(SemanticTest, AppendsMakeOneVersionEachAndSurviveAReopen) {
  const std::uint64_t before = version();
  EXPECT_EQ(rows(), 0u);
  ASSERT_OK(semantic().add_embeddings(iota(250, 1), iota(250, 1000), unit_vectors(250)));
  EXPECT_EQ(rows(), 250u);
  EXPECT_EQ(version(), before + 1);

  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  open_semantic();  // as the next start of the application
  EXPECT_THAT(log.take_messages("table "), ElementsAre("table already exists"));
  EXPECT_EQ(rows(), 250u);
}

TEST_F(SemanticTest, BadBatchesAppendNothing) {
  const std::uint64_t before = version();
  auto wrong_width = semantic().add_embeddings(iota(2, 1), iota(2, 1), unit_vectors(2, 383));
  ASSERT_FALSE(wrong_width.has_value());
  EXPECT_THAT(wrong_width.error().to_string(), HasSubstr("383 values"));
  auto mismatched = semantic().add_embeddings(iota(2, 1), iota(1, 1), unit_vectors(2));
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(version(), before);
}

TEST_F(SemanticTest, SearchGivesAtMostTheLimitNearestFirst) {
  auto vectors = unit_vectors(3);
  ASSERT_OK(semantic().add_embeddings(iota(3, 11), iota(3, 5), vectors));
  std::vector<float> query(384, 0.0f);
  query[2] = 3.0f;  // the third row itself, then the others
  query[0] = 0.5f;
  ASSERT_OK_AND_ASSIGN(RecordBatches batches, semantic().search(query, 10));
  std::vector<std::int64_t> ids;
  for (const auto& batch : batches) {
    EXPECT_EQ(batch->schema()->field(0)->name(), "id");
    EXPECT_NE(batch->GetColumnByName("_distance"), nullptr);
    const auto column = std::static_pointer_cast<arrow::Int64Array>(batch->column(0));
    for (std::int64_t i = 0; i < column->length(); ++i) ids.push_back(column->Value(i));
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{13, 11, 12}));
}

// The ids of a search, nearest first.
std::vector<std::int64_t> searched(const Semantic& semantic, const std::vector<float>& query) {
  std::vector<std::int64_t> ids;
  auto batches = semantic.search(query, 10);
  EXPECT_TRUE(batches.has_value()) << batches.error().to_string();
  if (!batches) return ids;
  for (const auto& batch : *batches) {
    const auto column = std::static_pointer_cast<arrow::Int64Array>(batch->column(0));
    for (std::int64_t i = 0; i < column->length(); ++i) ids.push_back(column->Value(i));
  }
  return ids;
}

TEST_F(SemanticTest, SearchRanksByDirectionWhateverTheStoredLength) {
  // Chunks are stored as the model pooled them, questions at unit length: row 1 points the
  // question's way but is long, row 2 is short and off by 45 degrees, row 3 is zero.
  std::vector<llamacpp::Embedding> vectors(3, llamacpp::Embedding(384, 0.0f));
  vectors[0][0] = 40.0f;
  vectors[1][0] = 0.7f;
  vectors[1][1] = 0.7f;
  ASSERT_OK(semantic().add_embeddings(iota(3, 1), iota(3, 1), vectors));
  std::vector<float> query(384, 0.0f);
  query[0] = 1.0f;
  // By L2 the short row would come first; the zero vector has no angle and comes last.
  EXPECT_EQ(searched(semantic(), query), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(SemanticTest, StoringTheSameIdsAgainReplacesThemInsteadOfAddingDuplicates) {
  ASSERT_OK(semantic().add_embeddings(iota(3, 1), iota(3, 7), unit_vectors(3)));
  // The same slice again, as after a status update that failed: its rows are replaced.
  auto again = unit_vectors(4);
  std::rotate(again.begin(), again.begin() + 1, again.end());
  ASSERT_OK(semantic().add_embeddings(iota(4, 1), iota(4, 8), again));
  EXPECT_EQ(rows(), 4u);
  const auto stored = testing::read_vector_rows(semantic());
  ASSERT_EQ(stored.size(), 4u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(stored[i].source_id, static_cast<std::int64_t>(i + 8));
    EXPECT_EQ(stored[i].vector, again[i]);
  }
}

// A search that began on a version the cleanup after a run then removes (a compaction and a
// cleanup of age 0 stand for a run's writes and a cleanup once the age has passed) searches the
// newest version instead of failing.
TEST_F(SemanticTest, ASearchWhoseVersionACleanupRemovedSearchesTheNewestOne) {
  ASSERT_OK(semantic().add_embeddings(iota(3, 11), iota(3, 5), unit_vectors(3)));
  ASSERT_OK(semantic().add_embeddings(iota(3, 21), iota(3, 6), unit_vectors(3)));
  // Another handle on the table writes and cleans up past the version the service holds.
  ASSERT_OK_AND_ASSIGN(auto writer, open_vector_table(location(), kTableName));
  vrelldb::table::OptimizeAction::Compact compact;
  ASSERT_OK(writer->optimize(vrelldb::table::OptimizeAction{compact}));
  ASSERT_OK_AND_ASSIGN(auto removed, remove_old_versions(*writer, std::chrono::seconds(0)));
  ASSERT_GT(removed.versions, 0u);

  std::vector<float> query(384, 0.0f);
  query[0] = 1.0f;
  EXPECT_EQ(searched(semantic(), query).size(), 6u);
}

// get_semantic through the process's cell, in an application-data folder of the test's own.
class SemanticCellTest : public testing::ProcessServicesTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(resources_.error(), "");
    ASSERT_TRUE(RESOURCE_PATH.set(resources_.path()));
  }
  testing::ModelResources resources_;
};

TEST_F(SemanticCellTest, ConcurrentFirstCallsBuildTheServiceOnce) {
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  std::vector<const Semantic*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = get_semantic().value_or(nullptr); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  const auto lines = log.take();
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    if (line.message == "Creating LLM" || line.message.starts_with("table ") ||
        line.message.starts_with("vrell path: ")) {
      messages.push_back(line.message);
    }
    if (line.message == "table created") { EXPECT_THAT(line.spans, ElementsAre("initialize")); }
  }
  EXPECT_THAT(messages, ElementsAre("vrell path: " + (data_home() / "zorv").string(),
                                    "table created", "Creating LLM"));
  EXPECT_TRUE(std::filesystem::is_directory(data_home() / "zorv" / "vectordb.vrell"));
}

TEST_F(SemanticCellTest, AFailedBuildLeavesTheCellEmptyForTheNextCall) {
  const auto model = resources_.path() / llamacpp::kModelFolder / llamacpp::kModelFile;
  std::filesystem::rename(model, resources_.path() / "aside.gguf");
  auto first = get_semantic();
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().to_string(), HasSubstr("Failed to load model " + model.string()));
  EXPECT_EQ(SEMANTIC.get(), nullptr);
  std::filesystem::rename(resources_.path() / "aside.gguf", model);
  EXPECT_TRUE(get_semantic().has_value());
}

TEST_F(SemanticCellTest, TheServiceSharesTheTableTheWalkRemovesVectorsFrom) {
  ASSERT_OK_AND_ASSIGN(auto table, get_vector_table());  // first, as a walk opens it
  ASSERT_OK_AND_ASSIGN(const Semantic* service, get_semantic());
  EXPECT_EQ(service->table().get(), table.get());
  ASSERT_OK(
      service->add_embeddings(iota(3, 1), std::vector<std::int64_t>{5, 6, 5}, unit_vectors(3)));
  ASSERT_OK(remove_vectors_of_files(*table, std::vector<std::int64_t>{5, 9}));
  std::vector<float> query(384, 0.0f);
  query[1] = 1.0f;
  EXPECT_EQ(searched(*service, query), (std::vector<std::int64_t>{2}));
  ASSERT_OK(remove_vectors_of_files(*table, {}));
  EXPECT_EQ(service->table()->count_rows().value(), 1u);
}

TEST(VectorDatabaseLocation, NeedsAnApplicationDataDirectory) {
  for (const auto& base :
       {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>("")}) {
    auto location = vector_database_location(base);
    ASSERT_FALSE(location.has_value());
    EXPECT_THAT(location.error().to_string(), HasSubstr("No application-data directory"));
  }
  EXPECT_FALSE(std::filesystem::exists("/zorv"));
}

}  // namespace
}  // namespace nollo::semantic::semantic
