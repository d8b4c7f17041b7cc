// A folder of PDF files through the real walk, extraction queue and PDF extractor into a
// catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/models/files.hpp"
#include "nollo/tests/indexing_fixture.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class PdfIngestion : public nollo::testing::IndexingTest {};

TEST_F(PdfIngestion, FolderOfPdfsStoresChunksWithOutlineHeaders) {
  platform::testing::TempDir dir;
  const fs::path data = ZORV_TEST_DATA_DIR;
  for (const char* name : {"outline.pdf", "cid.pdf", "encrypted.pdf"})
    fs::copy_file(data / name, dir.path() / name);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto walked =
      nollo::ingest::walk_folder(files(), {{"path", nodrin::DataValue(dir.path().string())}});
  const auto application = nollo::ingest::default_extractors(pool(), services().splitter);
  const nollo::ingest::ExtractorTable table = {
      {"application/pdf", application.at("application/pdf")}};
  auto extracted = nollo::ingest::run_extraction_queue(files(), table);
  (void)::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(walked.has_value());
  ASSERT_OK(extracted);

  auto rows = files().list_by_added_root_folder(dir.path().string());
  ASSERT_TRUE(rows.has_value());
  std::map<std::string, std::string> status;
  for (const auto& f : *rows)
    if (!f.is_folder) status[f.name] = f.to_scan;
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

}  // namespace
