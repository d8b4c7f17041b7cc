// Re-adding a folder through the real graph, extractors and embedding over a catalogue and
// vector table of the test's own: a changed file is extracted and embedded again in place of its
// old chunks and vectors, a deleted one leaves nothing behind, a text two files hold outlives
// either of them, and an HTML page is extracted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "nollo/tests/text_process_fixtures.hpp"

namespace nollo::ingest {
namespace {

namespace fs = std::filesystem;

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string markdown(const std::string& topic) {
  std::string text = "# " + topic + "\n\n";
  for (int i = 0; i < 60; ++i) {
    text +=
        "The " + topic + " paragraph number " + std::to_string(i) + " tells about " + topic + ". ";
  }
  return text + "\n";
}

class Reindexing : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    RetrievalTest::SetUp();
    if (HasFatalFailure()) return;
    const IndexingServices services{
        pool(), testing::test_splitter_source(),
        [this]() -> Result<semantic::semantic::Semantic> { return semantic(); },
        [this](std::span<const std::int64_t> ids) {
          return semantic::semantic::remove_vectors_of_files(*semantic().table(), ids);
        }};
    auto built = build_indexing_executor(ZORV_RESOURCE_DIR, services);
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    executor_ = std::move(*built);
    fs::create_directories(docs());
  }

  Result<void> add() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto added = add_parent_folder(executor_, files(), docs().string());
    (void)::testing::internal::GetCapturedStderr();
    (void)::testing::internal::GetCapturedStdout();
    return added;
  }

  fs::path docs() const { return dir_ / "docs"; }

  std::int64_t file_id(const std::string& name) {
    return scalar(fmt::format("SELECT id AS n FROM files WHERE name = '{}'", name));
  }

  std::set<std::int64_t> chunk_ids(std::int64_t source_id) {
    std::set<std::int64_t> ids;
    auto rows = models::content::get_content_by_status(pool(), "ContentEmbedded");
    EXPECT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
      if (row.source_id == source_id) ids.insert(row.id);
    }
    return ids;
  }

  std::set<std::int64_t> vector_ids(std::int64_t source_id) {
    std::set<std::int64_t> ids;
    for (const auto& row : table_rows()) {
      if (row.source_id == source_id) ids.insert(row.id);
    }
    return ids;
  }

  nodrin::DagExecutor executor_;
};

TEST_F(Reindexing, AChangedFileIsIndexedAgainAndADeletedOneLeavesNothing) {
  std::ofstream(docs() / "guide.md") << markdown("lighthouse");
  std::ofstream(docs() / "other.md") << markdown("harbour");
  ASSERT_TRUE(add().has_value());
  const std::int64_t guide = file_id("guide.md");
  const std::int64_t other = file_id("other.md");
  const auto old_chunks = chunk_ids(guide);
  ASSERT_FALSE(old_chunks.empty());
  EXPECT_EQ(vector_ids(guide), old_chunks);
  ASSERT_FALSE(vector_ids(other).empty());

  std::ofstream(docs() / "guide.md") << markdown("volcano") << markdown("glacier");
  fs::remove(docs() / "other.md");
  ASSERT_TRUE(add().has_value());

  EXPECT_EQ(file_id("guide.md"), guide);
  const auto new_chunks = chunk_ids(guide);
  ASSERT_FALSE(new_chunks.empty());
  for (const auto id : new_chunks) EXPECT_FALSE(old_chunks.contains(id)) << id;
  EXPECT_EQ(vector_ids(guide), new_chunks);  // the old vectors went, the new ones came
  EXPECT_THAT(text(fmt::format("SELECT text AS t FROM content WHERE id = {}", *new_chunks.begin())),
              ::testing::HasSubstr("volcano"));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE name = 'other.md'"), 0);
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) AS n FROM content WHERE source_id = {}", other)),
            0);
  EXPECT_TRUE(vector_ids(other).empty());
  EXPECT_EQ(table_rows().size(), new_chunks.size());
}

TEST_F(Reindexing, AnHtmlPageIsExtractedOnceAndEmbedded) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><title>Page</title><style>p{}</style></head>"
      "<body><h1>Harbour lights</h1><br><p>";
  for (int i = 0; i < 80; ++i)
    page += "The harbour light number " + std::to_string(i) + " shines. ";
  page += "</p></body></html>\n";
  std::ofstream(docs() / "page.html") << page;
  ASSERT_TRUE(add().has_value());
  EXPECT_EQ(text("SELECT to_scan AS t FROM files WHERE name = 'page.html'"), "ContentWritten");
  const auto chunks = chunk_ids(file_id("page.html"));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(vector_ids(file_id("page.html")), chunks);
  EXPECT_THAT(text(fmt::format("SELECT text AS t FROM content WHERE id = {}", *chunks.begin())),
              ::testing::HasSubstr("harbour light number 0"));
  // A second run does not try it again.
  ASSERT_TRUE(add().has_value());
  EXPECT_EQ(chunk_ids(file_id("page.html")), chunks);
}

// Two files that hold one text: each keeps chunks and vectors of its own, so the text stays
// searchable through the one left when the other is deleted or changed.
struct SharedTextCase {
  const char* name;
  std::string first;      // the first file's text
  std::string second;     // the second file's text
  bool delete_first;      // else the first file changes to a text of its own
};

std::string with_shared_paragraph(const std::string& topic) {
  return markdown(topic) + "\n" + markdown("lighthouse");
}

class SharedText : public Reindexing, public ::testing::WithParamInterface<SharedTextCase> {
 protected:
  // The ids of the chunks of `source_id` whose text tells of the lighthouse.
  std::set<std::int64_t> shared_chunks(std::int64_t source_id) {
    std::set<std::int64_t> ids;
    for (const auto id : chunk_ids(source_id)) {
      if (text(fmt::format("SELECT text AS t FROM content WHERE id = {}", id))
              .find("lighthouse") != std::string::npos) {
        ids.insert(id);
      }
    }
    return ids;
  }
};

TEST_P(SharedText, EachFileCitesItAndTheOneLeftKeepsIt) {
  std::ofstream(docs() / "a.md") << GetParam().first;
  std::ofstream(docs() / "b.md") << GetParam().second;
  ASSERT_TRUE(add().has_value());
  const std::int64_t a = file_id("a.md");
  const std::int64_t b = file_id("b.md");
  ASSERT_FALSE(shared_chunks(a).empty());
  EXPECT_EQ(shared_chunks(b).size(), shared_chunks(a).size());
  EXPECT_EQ(vector_ids(a), chunk_ids(a));
  EXPECT_EQ(vector_ids(b), chunk_ids(b));
  const auto kept_chunks = chunk_ids(b);

  if (GetParam().delete_first) {
    fs::remove(docs() / "a.md");
  } else {
    std::ofstream(docs() / "a.md") << markdown("volcano") << markdown("glacier");
  }
  ASSERT_TRUE(add().has_value());

  EXPECT_EQ(chunk_ids(b), kept_chunks);
  EXPECT_EQ(vector_ids(b), kept_chunks);
  EXPECT_FALSE(shared_chunks(b).empty());
  EXPECT_TRUE(shared_chunks(a).empty());  // the first file's own are gone
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedText,
    ::testing::Values(
        SharedTextCase{"IdenticalFilesOneDeleted", markdown("lighthouse"), markdown("lighthouse"),
                       true},
        SharedTextCase{"SharedParagraphOneDeleted", with_shared_paragraph("harbour"),
                       with_shared_paragraph("tide"), true},
        SharedTextCase{"SharedParagraphOneChanged", with_shared_paragraph("harbour"),
                       with_shared_paragraph("tide"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollo::ingest
