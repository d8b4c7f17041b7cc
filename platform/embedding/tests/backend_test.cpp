/*
 * Checks that one backend lives at a time, how a batch lays out and refuses token sequences, the
 * default context parameters, and that a context needs a model. Backend state belongs to the
 * process, so the first test scopes its objects and watches the flag as ownership moves. The batch
 * tests fill a batch, read back its parallel arrays of tokens, positions and sequence ids, then
 * confirm that refused calls change nothing.
 */
#include "platform/embedding/backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/embedding/batch.hpp"
#include "platform/embedding/context.hpp"
#include "platform/testing/assert.hpp"

namespace platform::embedding {
namespace {

TEST(Backend, OneLivesAtATime) {
  ASSERT_FALSE(Backend::initialised());
  {
    ASSERT_OK_AND_ASSIGN(Backend first, Backend::init());
    EXPECT_TRUE(Backend::initialised());
    auto second = Backend::init();
    EXPECT_ERROR_CODE(second, ErrorCode::kBackend);
    EXPECT_EQ(second.error().message(), "the embedding backend is already initialised");
    // Moving hands the ownership on; the moved-from shell releases nothing.
    Backend moved = std::move(first);
    { Backend gone = std::move(moved); }
    // Ownership passed from first through moved to gone, and destroying gone cleared the flag,
    // although the two emptied objects are still in scope.
    EXPECT_FALSE(Backend::initialised());
  }
  ASSERT_OK_AND_ASSIGN(Backend again, Backend::init());
  EXPECT_TRUE(Backend::initialised());
}

TEST(Batch, KeepsSequencesInConsecutiveCells) {
  Batch batch(8);
  ASSERT_OK(batch.add_sequence(std::vector<Token>{10, 11, 12}, 0));
  ASSERT_OK(batch.add_sequence(std::vector<Token>{20, 21}, 4));
  EXPECT_EQ(batch.size(), 5u);
  EXPECT_EQ(batch.room(), 3u);
  EXPECT_EQ(std::vector<Token>(batch.tokens().begin(), batch.tokens().end()),
            (std::vector<Token>{10, 11, 12, 20, 21}));
  EXPECT_EQ(std::vector<std::int32_t>(batch.positions().begin(), batch.positions().end()),
            (std::vector<std::int32_t>{0, 1, 2, 0, 1}));
  EXPECT_EQ(std::vector<SeqId>(batch.seq_ids().begin(), batch.seq_ids().end()),
            (std::vector<SeqId>{0, 0, 0, 4, 4}));
  ASSERT_EQ(batch.sequence_count(), 2u);
  // The second sequence begins at cell 3, right after the three tokens of the first, while its
  // positions restart at 0.
  EXPECT_EQ(batch.sequences()[1].first, 3u);
  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.room(), 8u);
  EXPECT_EQ(batch.sequence_count(), 0u);
}

TEST(Batch, RefusesWhatItCannotHold) {
  Batch batch(4);
  ASSERT_OK(batch.add_sequence(std::vector<Token>{1, 2, 3}, 0));
  EXPECT_ERROR_CODE(batch.add_sequence(std::vector<Token>{4, 5}, 1), ErrorCode::kNoRoom);
  EXPECT_ERROR_CONTAINS(batch.add_sequence(std::vector<Token>{4, 5}, 1),
                        "batch lacks room for sequence 1: 2 tokens, 1 of 4 cells free");
  // One cell is free, so here the refusal comes from sequence 0 already being in the batch.
  EXPECT_ERROR_CODE(batch.add_sequence(std::vector<Token>{4}, 0), ErrorCode::kInvalidArgument);
  EXPECT_ERROR_CODE(batch.add_sequence(std::vector<Token>{}, 2), ErrorCode::kInvalidArgument);
  EXPECT_ERROR_CODE(batch.add_sequence(std::vector<Token>{4}, -1), ErrorCode::kInvalidArgument);
  EXPECT_EQ(batch.size(), 3u);  // nothing added by the refusals
  // Sequence 1 was refused for lack of room above, and that must not have reserved its id.
  ASSERT_OK(batch.add_sequence(std::vector<Token>{4}, 1));
}

TEST(ContextParams, DefaultsAndCores) {
  const ContextParams p = default_context_params();
  EXPECT_EQ(p.n_ctx, 512u);
  EXPECT_FALSE(p.embeddings);
  ASSERT_OK_AND_ASSIGN(std::uint32_t cores, available_cores());
  EXPECT_GE(cores, 1u);
}

TEST(Context, RefusesUnusableParameters) {
  ContextParams p = default_context_params();
  EXPECT_ERROR_CODE(Context::create(nullptr, p), ErrorCode::kInvalidArgument);
}

}  // namespace
}  // namespace platform::embedding
