// The embed action over a catalogue and vector table of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nollo/ingest/actions.hpp"
#include "nollo/tests/retrieval_fixture.hpp"

namespace nollo::ingest {
namespace {

using ::testing::HasSubstr;

class EmbedContentTest : public testing::RetrievalTest {
 protected:
  SemanticSource source() {
    return [this]() -> Result<semantic::semantic::Semantic> { return semantic(); };
  }

  // Runs the action; returns its result and what it printed on standard output.
  std::pair<nodrin::Result<nodrin::ValueMap>, std::string> run() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = embed_content(pool(), source(), {});
    (void)::testing::internal::GetCapturedStderr();
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }

  std::vector<std::int64_t> add_chunks(int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(add_content(fmt::format("chunk {} of the document", i), 1000 + i % 7));
    return ids;
  }

  static std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(EmbedContentTest, EmbedsEveryWaitingChunkInSlicesOf250) {
  const auto ids = add_chunks(600);
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_TRUE(result->empty());
  EXPECT_THAT(printed, HasSubstr("Chunk size: 250\n"));
  EXPECT_EQ(count_of(printed, "Embedding batch done in: "), 3u);
  EXPECT_EQ(count_of(printed, "threads: "), 3u);                     // one model call per slice
  EXPECT_THAT(printed, HasSubstr("\"chunk 0 of the document\"\n"));  // the fetched texts
  const auto rows = table_rows();
  ASSERT_EQ(rows.size(), 600u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
    EXPECT_EQ(rows[i].source_id, 1000 + static_cast<std::int64_t>(i % 7));
    EXPECT_EQ(rows[i].vector.size(), 384u);
  }
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), 600);
  // A second run finds nothing waiting.
  auto [again, printed_again] = run();
  ASSERT_TRUE(again.has_value());
  EXPECT_THAT(printed_again, HasSubstr("Chunk size: 0\n"));
  EXPECT_EQ(table_rows().size(), 600u);
}

TEST_F(EmbedContentTest, FewChunksMakeOneSliceOfTheirNumber) {
  add_chunks(40);
  add_content("already embedded", 1, "ContentEmbedded");
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(printed, HasSubstr("Chunk size: 40\n"));
  EXPECT_EQ(count_of(printed, "Embedding batch done in: "), 1u);
  EXPECT_EQ(table_rows().size(), 40u);
}

TEST_F(EmbedContentTest, AFailedSliceStopsTheRunAndLeavesLaterChunksWaiting) {
  add_chunks(260);
  std::string long_text = "a";
  for (int i = 0; i < 600; ++i) long_text += " a";
  add_content(long_text);  // in the second slice: more tokens than the context holds
  add_chunks(250);
  auto [result, printed] = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().to_string(), HasSubstr("room"));
  EXPECT_EQ(table_rows().size(), 250u);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), 250);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'InitialWrite'"), 261);
  EXPECT_EQ(scalar("SELECT min(id) AS n FROM content WHERE status = 'InitialWrite'"), 251);
}

TEST_F(EmbedContentTest, AServiceThatCannotBeBuiltFailsTheRun) {
  add_chunks(1);
  ::testing::internal::CaptureStdout();
  auto result = embed_content(
      pool(),
      [] { return Result<semantic::semantic::Semantic>(std::unexpected(Error("no model here"))); },
      {});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "no model here");
}

TEST(FormatElapsed, KeepsTheNumberReadable) {
  using std::chrono::nanoseconds;
  const std::pair<std::int64_t, const char*> cases[] = {
      {1'234'000'000, "1.234s"}, {845'200'000, "845.2ms"},
      {12'000, "12\xC2\xB5s"},   {100, "100ns"},
      {2'000'000'000, "2s"},     {0, "0ns"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_elapsed(nanoseconds(ns)), text);
}

}  // namespace
}  // namespace nollo::ingest
