#include "nollo/shared_splitter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

TEST(SharedSplitter, FailedBuildLeavesTheCellEmptyAndIsRetried) {
  platform::testing::TempDir empty;
  EXPECT_ERROR_CONTAINS(nollo::get_textcleave(empty.path()), "tokenizer");
  EXPECT_EQ(nollo::TEXTCLEAVE.get(), nullptr);

  ASSERT_OK_AND_ASSIGN(auto splitter, nollo::get_textcleave(ZORV_RESOURCE_DIR));
  ASSERT_NE(nollo::TEXTCLEAVE.get(), nullptr);
  EXPECT_TRUE(splitter->trim_whitespace());
  ASSERT_OK_AND_ASSIGN(auto chunks, splitter->chunk_all("  Hello, how are you?  ", 400));
  EXPECT_EQ(chunks, (std::vector<std::string_view>{"Hello, how are you?"}));

  // Once built it is never rebuilt.
  ASSERT_OK_AND_ASSIGN(auto again, nollo::get_textcleave(empty.path()));
  EXPECT_EQ(again.get(), splitter.get());
}

}  // namespace

#include "nollo/resources.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/markdown.hpp"

namespace {

TEST(SharedSplitter, BuiltFromTheRecordedResourceDirectory) {
  // Before start-up records the resource directory, the extractors that need the splitter fail.
  EXPECT_ERROR_CONTAINS(nollo::get_textcleave(), "resource directory");
  EXPECT_ERROR_CONTAINS(nollo::text_process::markdown::process_markdown("/nonexistent.md", 1),
                        "resource directory");
  EXPECT_ERROR_CONTAINS(nollo::text_process::docx::process_docx("/nonexistent.docx", 1),
                        "resource directory");
  ASSERT_TRUE(nollo::RESOURCE_PATH.set(ZORV_RESOURCE_DIR));
  ASSERT_OK_AND_ASSIGN(auto splitter, nollo::get_textcleave());
  EXPECT_EQ(nollo::TEXTCLEAVE.get()->get(), splitter.get());
}

}  // namespace
