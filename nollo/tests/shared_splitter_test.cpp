/*
 * Checks the process-wide splitter cell as nollo::get_textcleave fills and reads it: a failed
 * build stores nothing, a successful one is kept for later calls, and the call without an argument
 * works only once a resource directory has been recorded. The tests share TEXTCLEAVE with the rest
 * of the process, so they run on a fixture that starts them with the cell empty.
 */
#include "nollo/shared_splitter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nollo/resources.hpp"
#include "nollo/tests/once_cells.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

// The splitter cell of the process, emptied for each test.
class SharedSplitter : public nollo::testing::ProcessServicesTest {};

TEST_F(SharedSplitter, FailedBuildLeavesTheCellEmptyAndIsRetried) {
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
  // The folder that made the first call fail now succeeds, because a filled cell is returned
  // whatever path is passed.
  EXPECT_EQ(again.get(), splitter.get());
}

TEST_F(SharedSplitter, BuiltFromTheRecordedResourceDirectory) {
  // Before start-up records the resource directory, the splitter cannot be built.
  EXPECT_ERROR_CONTAINS(nollo::get_textcleave(), "resource directory");
  // Made while the cell is still empty and called only after it is filled.
  const nollo::SplitterSource source = nollo::shared_splitter_source(ZORV_RESOURCE_DIR);
  record_build_resources();
  ASSERT_OK_AND_ASSIGN(auto splitter, nollo::get_textcleave());
  EXPECT_EQ(nollo::TEXTCLEAVE.get()->get(), splitter.get());
  ASSERT_OK_AND_ASSIGN(auto from_source, source());
  EXPECT_EQ(from_source.get(), splitter.get()) << "the source reads the same cell";
}

}  // namespace
