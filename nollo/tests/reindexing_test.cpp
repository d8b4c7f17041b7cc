// Re-adding a folder through the real graph, extractors and embedding over a catalogue and
// vector table of the test's own: a changed file is extracted and embedded again in place of its
// old chunks and vectors, a deleted one leaves nothing behind, a text two files hold outlives
// either of them, each run leaves no old versions of the vector table behind but those a
// question may still read, and an HTML page is extracted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "nodrin/quote.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/rag/fetch_top.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/table.hpp"
#include "vrelldb/table/native_table.hpp"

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
        },
        [this] { return cleanup_(); }};
    auto built = build_indexing_executor(ZORV_RESOURCE_DIR, services);
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    executor_ = std::move(*built);
    fs::create_directories(docs());
  }

  // Adds `chosen` (the docs folder, or one file of it as a Resync does).
  Result<std::optional<std::string>> add(const fs::path& chosen = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto added = add_parent_folder(executor_, files(), (chosen.empty() ? docs() : chosen).string());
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

  // The cleanup after each run: the application's age unless a test sets another.
  Result<void> remove_versions_older_than(std::chrono::seconds age) {
    auto removed = semantic::semantic::remove_old_versions(*semantic().table(), age);
    if (!removed) return std::unexpected(std::move(removed).error());
    return {};
  }

  nodrin::DagExecutor executor_;
  std::function<Result<void>()> cleanup_ = [this] {
    return remove_versions_older_than(semantic::semantic::kOldVersionAge);
  };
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

// A folder and its backup copy hold every text twice; a question still gets ten passages, each
// text once.
TEST_F(Reindexing, TwoFoldersHoldingTheSameFilesGiveTenDistinctPassages) {
  std::ofstream(docs() / "guide.md") << markdown("lighthouse");
  std::ofstream(docs() / "other.md") << markdown("harbour");
  const fs::path copy = dir_ / "docs-copy";
  fs::copy(docs(), copy, fs::copy_options::recursive);
  ASSERT_TRUE(add().has_value());
  ASSERT_TRUE(add(copy).has_value());
  const auto distinct = scalar("SELECT count(DISTINCT text) AS n FROM content");
  ASSERT_GE(distinct, 10);
  ASSERT_EQ(scalar("SELECT count(*) AS n FROM content"), 2 * distinct);

  testing::FakeChatService service;
  const platform::chat::ChatClient client = service.client();
  asio::thread_pool tasks(1);
  const rag::fetch_top::Services services{
      pool(), semantic(),
      [&](std::string_view) -> const platform::chat::ChatClient& { return client; },
      tasks.get_executor()};
  ::testing::internal::CaptureStdout();
  auto rows = rag::fetch_top::fetch_top_rag(services, "when does the lighthouse paragraph tell?");
  tasks.join();
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 10u);
  std::set<std::string> texts;
  for (const auto& row : *rows) texts.insert(row.text);
  EXPECT_EQ(texts.size(), 10u) << "a text was passed on twice";
}

// A Resync of a row whose folder or file is gone from disk, through the real graph.
struct GoneCase {
  const char* name;
  const char* resynced;           // below the added folder; empty: the added folder itself
  const char* removed;            // what is deleted from disk, below the added folder
  std::vector<const char*> gone;  // files whose rows, chunks and vectors go
  const char* note;               // what the answer says after "removed it"
};

class GoneFromDisk : public Reindexing, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneFromDisk, ItsRowsChunksAndVectorsGoAndTheAnswerSaysSo) {
  const GoneCase& c = GetParam();
  fs::create_directories(docs() / "sub");
  std::ofstream(docs() / "guide.md") << markdown("lighthouse");
  std::ofstream(docs() / "sub/deep.md") << markdown("volcano");
  std::ofstream(docs() / "sub/other.md") << markdown("glacier");
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "kept.md") << markdown("harbour");
  ASSERT_TRUE(add().has_value());
  ASSERT_TRUE(add(elsewhere).has_value());
  std::map<std::string, std::int64_t> ids;
  for (const char* name : {"guide.md", "deep.md", "other.md", "kept.md"}) {
    ids[name] = file_id(name);
    ASSERT_FALSE(vector_ids(ids[name]).empty()) << name;
  }

  const fs::path resynced = std::string_view(c.resynced).empty() ? docs() : docs() / c.resynced;
  fs::remove_all(docs() / c.removed);
  auto answer = add(resynced);
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_EQ(*answer,
            nodrin::quoted(resynced.string()) + " is no longer on disk: removed it" + c.note);
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) AS n FROM files WHERE path = '{}' OR path LIKE "
                               "'{}/%'",
                               resynced.string(), resynced.string())),
            0);
  for (const auto& [name, id] : ids) {
    const bool gone = std::ranges::find(c.gone, name) != c.gone.end();
    EXPECT_EQ(
        scalar(fmt::format("SELECT count(*) AS n FROM content WHERE source_id = {}", id)) == 0,
        gone)
        << name;
    EXPECT_EQ(vector_ids(id).empty(), gone) << name;
  }
  // Its texts are no longer among the nearest of a question about them.
  const auto nearest = semantic().search(question_vector("the volcano paragraph"), 10);
  ASSERT_TRUE(nearest.has_value()) << nearest.error().to_string();
  std::size_t found = 0;
  for (const auto& batch : *nearest) {
    const auto sources =
        std::static_pointer_cast<arrow::Int64Array>(batch->GetColumnByName("source_id"));
    for (std::int64_t i = 0; i < sources->length(); ++i, ++found) {
      EXPECT_FALSE(std::ranges::any_of(
          c.gone, [&](const char* name) { return ids[name] == sources->Value(i); }));
    }
  }
  EXPECT_GT(found, 0u);
  // Asked again, a path that is gone and no longer catalogued is refused as before.
  auto again = add(resynced);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            "Cannot add " + nodrin::quoted(resynced.string()) + ": No such file or directory");
}

INSTANTIATE_TEST_SUITE_P(
    Resync, GoneFromDisk,
    ::testing::Values(
        GoneCase{"TheAddedFolder",
                 "",
                 "",
                 {"guide.md", "deep.md", "other.md"},
                 " with its 3 files, their chunks and their vectors"},
        GoneCase{"ASubFolder",
                 "sub",
                 "sub",
                 {"deep.md", "other.md"},
                 " with its 2 files, their chunks and their vectors"},
        GoneCase{"AFile", "guide.md", "guide.md", {"guide.md"}, ", its chunks and its vectors"},
        GoneCase{"AFileOfAFolderThatWent",
                 "sub/deep.md",
                 "sub",
                 {"deep.md"},
                 ", its chunks and its vectors"}),
    [](const auto& info) { return std::string(info.param.name); });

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

// The files of the vector table's folder: the versions' manifests, the transaction files, and
// the data and deletion files, those on disk beside those the newest version references.
struct TableFiles {
  std::size_t manifests = 0;
  std::size_t transactions = 0;
  std::set<std::string> data;  // names in data/
  std::size_t deletions = 0;
  std::set<std::string> data_referenced;
  std::size_t deletions_referenced = 0;
  std::string listing;  // every file, for failure messages
};

class TableCleanup : public Reindexing {
 protected:
  TableFiles table_files() {
    TableFiles out;
    const fs::path folder = dir_ / "zorv" / "vectordb.vrell";
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = fs::relative(entry.path(), folder).string();
      out.listing += rel + "\n";
      const std::string top = rel.substr(0, rel.find('/'));
      if (top == "_versions" && rel.ends_with(".manifest") && !rel.ends_with("_latest.manifest")) {
        ++out.manifests;
      } else if (top == "_transactions") {
        ++out.transactions;
      } else if (top == "data") {
        out.data.insert(entry.path().filename().string());
      } else if (top == "_deletions") {
        ++out.deletions;
      }
    }
    auto guard = semantic().table()->internal()->as_native()->consistency().get();
    EXPECT_TRUE(guard.has_value());
    if (!guard) return out;
    for (const auto& fragment : (*guard)->get_fragments()) {
      for (const auto& file : fragment.metadata().files) out.data_referenced.insert(file.path);
      if (fragment.metadata().deletion_file) ++out.deletions_referenced;
    }
    return out;
  }

  std::set<std::int64_t> all_chunk_ids() {
    auto ids = chunk_ids(file_id("guide.md"));
    ids.merge(chunk_ids(file_id("other.md")));
    return ids;
  }
};

// The first run stores both files' vectors in one slice. Then the guide changes and is resynced
// alone: its rows are deleted beside the other file's, and, when the other file's status update
// was lost, the other file's rows are stored again (the first slice then holds none that
// count). Either way the old versions, and every file only they held, go.
class TableCleanupAfterAChange : public TableCleanup,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(TableCleanupAfterAChange, LeavesOnlyWhatTheNewestVersionHolds) {
  cleanup_ = [this] { return remove_versions_older_than(std::chrono::seconds(0)); };
  std::ofstream(docs() / "guide.md") << markdown("lighthouse");
  std::ofstream(docs() / "other.md") << markdown("harbour");
  ASSERT_TRUE(add().has_value());
  if (std::string(GetParam()) == "OtherSliceStoredAgain") {
    exec(fmt::format("UPDATE content SET status = 'InitialWrite' WHERE source_id = {}",
                     file_id("other.md")));
  }
  std::ofstream(docs() / "guide.md") << markdown("volcano");
  ASSERT_TRUE(add(docs() / "guide.md").has_value());

  const TableFiles files = table_files();
  EXPECT_EQ(files.manifests, 1u) << files.listing;
  EXPECT_LE(files.transactions, 1u) << files.listing;
  EXPECT_EQ(files.data, files.data_referenced) << files.listing;
  EXPECT_EQ(files.deletions, files.deletions_referenced) << files.listing;
  std::set<std::int64_t> vectors;
  for (const auto& row : table_rows()) vectors.insert(row.id);
  EXPECT_EQ(vectors, all_chunk_ids());
}

INSTANTIATE_TEST_SUITE_P(Cases, TableCleanupAfterAChange,
                         ::testing::Values("OtherSliceKept", "OtherSliceStoredAgain"),
                         [](const auto& info) { return std::string(info.param); });

// The application's age keeps what a question that began moments before the run may read.
TEST_F(TableCleanup, AVersionReadMomentsBeforeARunStaysReadable) {
  std::ofstream(docs() / "guide.md") << markdown("lighthouse");
  std::ofstream(docs() / "other.md") << markdown("harbour");
  ASSERT_TRUE(add().has_value());
  ASSERT_OK_AND_ASSIGN(const std::uint64_t read, semantic().table()->version());
  const std::size_t rows = table_rows().size();
  fs::remove(docs() / "other.md");
  std::ofstream(docs() / "guide.md") << markdown("volcano");
  ASSERT_TRUE(add().has_value());

  auto db = vrelldb::connection::connect(location()).execute();
  ASSERT_TRUE(db.has_value());
  auto reader = db->open_table("vectordb").execute();
  ASSERT_TRUE(reader.has_value());
  ASSERT_OK(reader->checkout(read));
  auto stream = reader->query().execute();
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  auto batches = vrelldb::arrow::collect(**stream);
  ASSERT_TRUE(batches.has_value()) << batches.error().to_string();
  std::size_t read_rows = 0;
  for (const auto& batch : *batches) read_rows += static_cast<std::size_t>(batch->num_rows());
  EXPECT_EQ(read_rows, rows);
}

TEST_F(TableCleanup, AFailedCleanupIsAWarningAndTheRunGoesOn) {
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  cleanup_ = [] { return Result<void>(std::unexpected(Error("the disk is read-only"))); };
  std::ofstream(docs() / "guide.md") << markdown("lighthouse");
  ASSERT_TRUE(add().has_value());
  EXPECT_EQ(vector_ids(file_id("guide.md")), chunk_ids(file_id("guide.md")));
  const auto warnings = log.take_messages("Could not clean up the vector table");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("the disk is read-only"));
}

// Two files that hold one text: each keeps chunks and vectors of its own, so the text stays
// searchable through the one left when the other is deleted or changed.
struct SharedTextCase {
  const char* name;
  std::string first;   // the first file's text
  std::string second;  // the second file's text
  bool delete_first;   // else the first file changes to a text of its own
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
      if (text(fmt::format("SELECT text AS t FROM content WHERE id = {}", id)).find("lighthouse") !=
          std::string::npos) {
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
    ::testing::Values(SharedTextCase{"IdenticalFilesOneDeleted", markdown("lighthouse"),
                                     markdown("lighthouse"), true},
                      SharedTextCase{"SharedParagraphOneDeleted", with_shared_paragraph("harbour"),
                                     with_shared_paragraph("tide"), true},
                      SharedTextCase{"SharedParagraphOneChanged", with_shared_paragraph("harbour"),
                                     with_shared_paragraph("tide"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollo::ingest
