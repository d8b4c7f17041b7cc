// A folder of PDF files through the real walk, extraction queue and PDF extractor into a
// catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/models/files.hpp"
#include "nollo/tests/indexing_fixture.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class PdfIngestion : public nollo::testing::IndexingTest {
 protected:
  // Walks `folder` and runs the extraction queue over it with the application's PDF extractor;
  // the status of each file row by name.
  std::map<std::string, std::string> index(const fs::path& folder) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto walked =
        nollo::ingest::walk_folder(files(), {}, {{"path", nodrin::DataValue(folder.string())}});
    const auto application = nollo::ingest::default_extractors(pool(), services().splitter);
    const nollo::ingest::ExtractorTable table = {
        {"application/pdf", application.at("application/pdf")}};
    auto extracted = nollo::ingest::run_extraction_queue(files(), table);
    (void)::testing::internal::GetCapturedStdout();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(walked.has_value());
    EXPECT_TRUE(extracted.has_value());
    std::map<std::string, std::string> status;
    auto rows = files().list_by_added_root_folder(folder.string());
    EXPECT_TRUE(rows.has_value());
    if (!rows) return status;
    for (const auto& f : *rows)
      if (!f.is_folder) status[f.name] = f.to_scan;
    return status;
  }
};

TEST_F(PdfIngestion, FolderOfPdfsStoresChunksWithOutlineHeaders) {
  platform::testing::TempDir dir;
  const fs::path data = ZORV_TEST_DATA_DIR;
  for (const char* name : {"outline.pdf", "cid.pdf", "encrypted.pdf"})
    fs::copy_file(data / name, dir.path() / name);

  std::map<std::string, std::string> status = index(dir.path());
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"cid.pdf", "ContentWritten"},
                                                        {"encrypted.pdf", "ContentWriteFailed"},
                                                        {"outline.pdf", "ContentWritten"}}));
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content c JOIN files f ON c.source_id = f.id WHERE "
                   "f.name = 'outline.pdf'"),
            5);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE header = '[\"Method\",\"Scope\"]'"), 1);
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%Съешь же ещё%'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content c JOIN files f ON c.source_id = f.id WHERE "
                   "f.name = 'encrypted.pdf'"),
            0);
}

// Hostile files beside real documents: each hostile one ends with its text or an error within
// its budgets, and the others' text is stored all the same.
TEST_F(PdfIngestion, HostileFilesDoNotStopTheOthers) {
  platform::testing::TempDir dir;
  const fs::path data = ZORV_TEST_DATA_DIR;
  for (const char* name : {"outline.pdf", "cid.pdf"}) fs::copy_file(data / name, dir.path() / name);
  std::map<std::string, std::string> expected = {{"cid.pdf", "ContentWritten"},
                                                 {"outline.pdf", "ContentWritten"}};
  for (const auto& fixture : pdfweave::testing::hostile::full_size()) {
    std::ofstream(dir.path() / fixture.name, std::ios::binary) << fixture.bytes;
  }
  std::ofstream(dir.path() / "pages-of-spaces.pdf", std::ios::binary)
      << pdfweave::testing::hostile::pages_of_spaces();

  std::map<std::string, std::string> status = index(dir.path());
  for (const auto& [name, want] : expected) EXPECT_EQ(status[name], want) << name;
  // Files that the loader refuses are marked failed; the others have their text or failed.
  EXPECT_EQ(status["objstm-shared-array.pdf"], "ContentWriteFailed");
  EXPECT_EQ(status["form-fanout.pdf"], "ContentWritten");
  EXPECT_EQ(status["missing-chars.pdf"], "ContentWritten");
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%Съешь же ещё%'"), 1);
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%Before the forms%'"), 1);
  // Files with a failed page keep the text of the others and of what came before the cut.
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%Before the paints%'"), 1);
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%Before the cut%'"), 1);
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%A page of plain text%'"),
            1);
  // An operation past the operand limit is skipped: the words after it are stored.
  EXPECT_EQ(status["long-operation.pdf"], "ContentWritten");
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE text LIKE '%the words after it%' AND "
                   "source_id = (SELECT id FROM files WHERE name = 'long-operation.pdf')"),
            1);
  // A file refused for a budget says which and where, as the window shows it.
  EXPECT_EQ(status["pages-of-spaces.pdf"], "ContentWriteFailed");
  EXPECT_NE(text("SELECT failure AS t FROM files WHERE name = 'pages-of-spaces.pdf'")
                .find("its pages' content decodes to more than 268435456 bytes, the budget for a "
                      "file of this size; it ran out on page 64"),
            std::string::npos);
}

}  // namespace
