// The extractors end to end: fixture files become content rows in a catalogue.
#include <gtest/gtest.h>

#include "nollo/fileops/hasher.hpp"
#include "nollo/models/content.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace content = nollo::models::content;
namespace files = nollo::models::files;
using nollo::testing::test_splitter;

// Each test writes a document into a temporary directory, registers it, runs one extractor on it
// and reads the rows back from a real catalogue. Registering comes first because the rows refer to
// the file's id and the write changes that file's status.
class ContentRows : public ::testing::Test {
 protected:
  // The assertion is fatal, so when the catalogue cannot be opened the test body is skipped and
  // never dereferences an empty pool_.
  void SetUp() override {
    auto pool = nollo::open_catalogue(dir_.path());
    ASSERT_TRUE(pool.has_value()) << pool.error().to_string();
    pool_.emplace(std::move(*pool));
  }

  // Registers `path` as a queued file and returns its id.
  std::int64_t register_file(const std::filesystem::path& path) {
    files::File row;
    row.name = path.filename().string();
    row.path = path.string();
    row.added_path = path.string();
    row.size = 3000;
    row.to_scan = std::string(files::kFileQueued);
    files::FileRepository repo(*pool_);
    EXPECT_OK(repo.batch_insert(std::span<const files::File>(&row, 1)));
    auto stored = repo.list_by_added_root_folder(path.string());
    EXPECT_TRUE(stored.has_value() && stored->size() == 1);
    return stored && !stored->empty() ? stored->front().id : -1;
  }

  // The returned function captures this and writes through pool_, so it must not be called once
  // the fixture is gone. An error from the insert goes back to the extractor as the sink's result.
  nollo::text_process::ContentSink sink() {
    return [this](const content::ContentDB& db) { return content::insert_content_db(*pool_, db); };
  }

  // Sees only rows in the InitialWrite state. A failed read is recorded and gives an empty list,
  // so the size checks in the tests fail cleanly.
  std::vector<content::ContentRow> stored_rows() {
    auto rows = content::get_content_by_status(*pool_, content::kInitialWrite);
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<content::ContentRow>{};
  }

  // An empty string stands for a file that cannot be found, so comparing it with an expected
  // status fails without a crash.
  std::string status_of(std::int64_t id, const std::filesystem::path& path) {
    auto stored = files::FileRepository(*pool_).list_by_added_root_folder(path.string());
    return stored && !stored->empty() ? stored->front().to_scan : "";
  }

  // Checks what holds whatever the format: the row points at its file, and its hash is taken over
  // exactly the stored text.
  void expect_well_formed(const std::vector<content::ContentRow>& rows, std::int64_t id) {
    for (const auto& row : rows) {
      EXPECT_EQ(row.source_id, id);
      EXPECT_EQ(row.source_type, "files");
      EXPECT_EQ(row.hash, nollo::fileops::hasher::text_blake3_hash(row.text));
      EXPECT_TRUE(row.created_at.has_value());
    }
  }

  // Declared before pool_ so that it is destroyed after it: the pool goes first, then the
  // directory its database lives in.
  platform::testing::TempDir dir_;
  std::optional<platform::sqlite::Pool> pool_;
};

// A level-two heading nests under the level-one heading before it, and the next level-one heading
// starts the path afresh, hence Guide, then Guide and Install, then Usage alone. The fence lines
// are dropped, while the code inside joins the paragraph above it with a single newline. Chunk
// numbers start at 0 and run on across headings, so the third row has number 2.
TEST_F(ContentRows, MarkdownTree) {
  const auto path = dir_ / "docs/guide.md";
  nollo::testing::write_file(
      path,
      "# Guide\n\nIntro text.\n\n## Install\n\nRun the installer.\n\n```\nmake install\n```\n\n"
      "# Usage\n\nStart it.\n");
  const std::int64_t id = register_file(path);
  ASSERT_OK(
      nollo::text_process::markdown::process_markdown(path.string(), id, test_splitter(), sink()));
  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 3u);
  expect_well_formed(rows, id);
  EXPECT_EQ(rows[0].header, (std::vector<std::string>{"Guide"}));
  EXPECT_EQ(rows[1].header, (std::vector<std::string>{"Guide", "Install"}));
  EXPECT_EQ(rows[1].text, "Run the installer.\nmake install");
  EXPECT_EQ(rows[2].header, (std::vector<std::string>{"Usage"}));
  EXPECT_EQ(rows[2].chunk_number, 2);
  EXPECT_EQ(status_of(id, path), "ContentWritten");
}

// The Title paragraph becomes the title of the first row only; the second row has an empty one.
// Heading1 and Heading2 build the header path and leave no row of their own, so five paragraphs
// give two rows.
TEST_F(ContentRows, DocxWithTitleAndHeadings) {
  const auto path = dir_ / "report.docx";
  const std::string xml =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>"
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Annual Report</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Summary</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Sales grew.</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>Regions</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>North led.</w:t></w:r></w:p></w:body></w:document>";
  nollo::testing::write_zip(path, {{"word/document.xml", xml}});
  const std::int64_t id = register_file(path);
  ASSERT_OK(nollo::text_process::docx::process_docx(path.string(), id, test_splitter(), sink()));
  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 2u);
  expect_well_formed(rows, id);
  EXPECT_EQ(rows[0].title, "Annual Report");
  EXPECT_EQ(rows[0].header, (std::vector<std::string>{"Summary"}));
  EXPECT_EQ(rows[0].text, "Sales grew.");
  EXPECT_EQ(rows[1].title, "");
  EXPECT_EQ(rows[1].header, (std::vector<std::string>{"Summary", "Regions"}));
  EXPECT_EQ(status_of(id, path), "ContentWritten");
}

// The third document breaks off inside a tag and still yields its text, so one damaged chapter
// does not cost the book. Runs of blanks shrink to one, "there----" keeps a single dash, and the
// h1 headings are not part of the text.
TEST_F(ContentRows, EpubWithChaptersAndABrokenDocument) {
  const auto path = dir_ / "novel.epub";
  const auto chapter = [](const std::string& h, const std::string& p) {
    return "<html><head><title>Novel</title></head><body><h1>" + h + "</h1><p>" + p +
           "</p></body></html>";
  };
  nollo::testing::write_zip(path, {{"mimetype", "application/epub+zip"},
                                   {"OEBPS/c1.xhtml", chapter("Dawn", "It began   here.")},
                                   {"OEBPS/c2.xhtml", chapter("Dusk", "It ended there----")},
                                   {"OEBPS/c3.xhtml", "<html><body><p>half <b>a chapter</p><p"}});
  const std::int64_t id = register_file(path);
  ::testing::internal::CaptureStdout();
  ASSERT_OK(nollo::text_process::epub::process_epub(path.string(), id, sink(),
                                                    [](std::int64_t, std::string_view) {}));
  ::testing::internal::GetCapturedStdout();
  auto rows = stored_rows();
  expect_well_formed(rows, id);
  std::vector<std::string> texts;
  for (const auto& r : rows) texts.push_back(r.text);
  // Sorted so that the check does not depend on the order in which the chapters were stored.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"It began here.", "It ended there-", "half a chapter"}));
  EXPECT_EQ(status_of(id, path), "ContentWritten");
}

}  // namespace
