// A catalogue written by the first schema alone (as every data folder made before the later
// migrations holds), with files, chunks and their vectors: opened, it is migrated and still
// answers from the same rows, and takes what the first schema refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <filesystem>

#include "nollo/migrations.hpp"
#include "nollo/models/content.hpp"
#include "nollo/rag/fetch_top.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "nollo/tests/catalogue_sql.hpp"

namespace nollo {
namespace {

using ::testing::ElementsAre;

constexpr const char* kTexts[] = {"the harbour opens at six", "tides are highest in spring",
                                  "the lighthouse bell rings at noon", "a text removed later"};

class UpgradedCatalogue : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    write_first_schema_catalogue();
    if (HasFatalFailure()) return;
    RetrievalTest::SetUp();  // opens (and so migrates) the catalogue
  }

  // The catalogue as the first schema wrote it: one file and four chunks; the last chunk was
  // removed again, so the id counter stands above the highest id left.
  void write_first_schema_catalogue() {
    std::string sql =
        "INSERT INTO files (name, path, added_path, is_folder, to_scan) VALUES "
        "('notes.md', '/docs/notes.md', '/docs/notes.md', 0, 'ContentWritten');";
    for (int i = 0; i < 4; ++i) {
      sql += fmt::format(
          "INSERT INTO content (hash, title, header, source_id, source_type, text, status, "
          "chunk_number, metadata) VALUES ('h{0}', 'Notes', '[\"Notes\"]', 1, 'files', '{1}', "
          "'ContentEmbedded', {0}, '{{}}');",
          i, kTexts[i]);
    }
    sql += "DELETE FROM content WHERE hash = 'h3';";
    testing::write_earlier_catalogue(dir_.path(), 1, sql);
  }

  // Stores the vectors of the three chunks left, as the embedding stage had.
  void embed_stored_chunks() {
    const std::vector<std::string> texts(kTexts, kTexts + 3);
    ::testing::internal::CaptureStdout();
    auto vectors = semantic().llm().batch_embed(texts);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(vectors.has_value());
    const std::vector<std::int64_t> ids = {1, 2, 3};
    const std::vector<std::int64_t> sources = {1, 1, 1};
    ASSERT_OK(semantic().add_embeddings(ids, sources, *vectors));
  }
};

TEST_F(UpgradedCatalogue, KeepsItsRowsAndAnswersFromThem) {
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM _migrations"),
            static_cast<std::int64_t>(migrations().size()));
  ASSERT_OK_AND_ASSIGN(auto first, models::content::get_content_by_id(pool(), 1));
  EXPECT_EQ(first.text, kTexts[0]);
  EXPECT_EQ(first.hash, "h0");
  EXPECT_THAT(first.header, ElementsAre("Notes"));
  EXPECT_EQ(first.source_id, 1);
  EXPECT_TRUE(first.created_at.has_value());

  embed_stored_chunks();
  testing::FakeChatService service;
  const platform::chat::ChatClient client = service.client("gsk_key");
  asio::thread_pool tasks(1);
  const rag::fetch_top::Services services{
      pool(), semantic(),
      [&client](std::string_view) -> const platform::chat::ChatClient& { return client; },
      tasks.get_executor()};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto rows = rag::fetch_top::fetch_top_rag(services, "when does the harbour open?");
  tasks.join();
  (void)::testing::internal::GetCapturedStderr();
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_OK(rows);
  std::vector<std::string> cited;
  for (const auto& row : *rows) cited.push_back(row.text);
  EXPECT_THAT(cited, ::testing::UnorderedElementsAre(kTexts[0], kTexts[1], kTexts[2]));
}

TEST_F(UpgradedCatalogue, StoresATextForASecondFileAndNeverReusesAnId) {
  exec(
      "INSERT INTO files (name, path, added_path, is_folder, to_scan) VALUES "
      "('copy.md', '/copy/notes.md', '/copy/notes.md', 0, 'FileQueued')");
  models::content::Content shared;
  shared.title = "Notes";
  shared.text = kTexts[0];
  shared.hash = "h0";
  ::testing::internal::CaptureStdout();
  auto stored = models::content::insert_content_db(
      pool(), {std::string(models::content::kSourceTypeFiles), {shared}, 2});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_OK(stored);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE hash = 'h0'"), 2);
  // Id 4 was handed out before the migration: a vector may still carry it.
  EXPECT_EQ(scalar("SELECT id AS n FROM content WHERE source_id = 2"), 5);
}

}  // namespace
}  // namespace nollo
