// The on-device embedding model over a generated model of the application's width.
#include "nollo/semantic/llamacpp.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "nollo/tests/embedding_model.hpp"
#include "platform/embedding/context.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"

namespace nollo::semantic::llamacpp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A text of `tokens` tokens, the two special markers included (each "a" is one token).
std::string text_of_tokens(std::size_t tokens) {
  // Counting starts at 2 to leave room for the two markers: `tokens` = 5 gives "a a a", three
  // words plus the markers. For 0, 1 or 2 the loop does not run and the text is empty.
  std::string text;
  for (std::size_t i = 2; i < tokens; ++i) text += i == 2 ? "a" : " a";
  return text;
}

// The squares are summed in double, so rounding over hundreds of components stays far below the
// 1e-5 tolerance the callers use.
float norm(const Embedding& v) {
  double sum = 0;
  for (const float x : v) sum += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(sum));
}

// Each test builds its own model files and its own LocalAI. A second LocalAI is refused while one
// lives, so the instance held here has to be gone before the next test's SetUp runs.
class LocalAITest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may use `ai_` without checking
  // it.
  void SetUp() override {
    ASSERT_EQ(resources_.error(), "");
    ASSERT_OK_AND_ASSIGN(ai_, LocalAI::create(resources_.path()));
  }

  // The runtime's own vector of one text, decoded alone.
  Embedding reference(const std::string& text) const {
    // Works on the platform wrappers directly and so bypasses LocalAI, which gives the tests an
    // independent value. The text must fit the batch of 512 tokens; longer ones go through
    // truncated_reference. The checks are EXPECT because ASSERT needs a function returning void.
    auto model = platform::embedding::Model::load(resources_.path() / kModelFolder / kModelFile);
    auto params = platform::embedding::default_context_params();
    params.embeddings = true;
    auto context = platform::embedding::Context::create(model.value(), params).value();
    auto tokens = (*model)->tokenize(text, true, true).value();
    platform::embedding::Batch batch(512);
    EXPECT_TRUE(batch.add_sequence(tokens, 0).has_value());
    EXPECT_TRUE(context.decode(batch).has_value());
    auto values = context.embeddings_seq(0).value();
    // The result is built as an Embedding of its own, since `context` is destroyed on return.
    return Embedding(values.begin(), values.end());
  }

  // Declared before `ai_`, so it is destroyed after it and the model's folder outlives the
  // instance loaded from it.
  testing::ModelResources resources_;
  std::shared_ptr<const LocalAI> ai_;
};

// The largest question that is still accepted; the next test asks with one token more.
TEST_F(LocalAITest, QuestionOfTheContextSizeIsEmbeddedAtUnitLength) {
  ::testing::internal::CaptureStderr();
  ASSERT_OK_AND_ASSIGN(auto vectors, ai_->embed(text_of_tokens(512)));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(vectors.size(), 1u);
  ASSERT_EQ(vectors[0].size(), 384u);
  EXPECT_NEAR(norm(vectors[0]), 1.0f, 1e-5);
  // One line per token (the markers too), then an empty line.
  EXPECT_THAT(printed, StartsWith(" 2 --> [CLS]\n"));
  EXPECT_THAT(printed, HasSubstr(" 3 --> [SEP]\n\n"));
  // 510 lines for the words, 2 for the markers and the empty line make 513 line ends.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 513);
}

// 511 words and two markers, one token past the limit. A question is refused outright, whereas
// batch_embed shortens a chunk of this size.
TEST_F(LocalAITest, QuestionLongerThanTheContextFails) {
  auto vectors = ai_->embed(text_of_tokens(513));
  ASSERT_FALSE(vectors.has_value());
  EXPECT_EQ(vectors.error().to_string(),
            "One of the provided prompts exceeds the size of the context window");
}

TEST_F(LocalAITest, QuestionVectorIsTheNormalisedRuntimeVector) {
  const std::string text = "hello world, search the document";
  ::testing::internal::CaptureStderr();
  ASSERT_OK_AND_ASSIGN(auto vectors, ai_->embed(text));
  (void)::testing::internal::GetCapturedStderr();
  const Embedding raw = reference(text);
  const float length = norm(raw);
  // With raw vectors already at unit length, the comparison below would pass even if embed skipped
  // the scaling.
  ASSERT_GT(std::abs(length - 1.0f), 1e-3) << "the fixture's raw vectors must not be unit length";
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_NEAR(vectors[0][i], raw[i] / length, 1e-5);
}

// 300 + 200 tokens share the first decode; the 100 would make 600, so it starts a second.
TEST_F(LocalAITest, ChunksArePackedIntoDecodesOfTheContextAndKeepTheirOrder) {
  // The suffixes add a token each, so the chunks have 300, 201 and 101 tokens. The first two fill
  // 501 of 512 places; the third would bring that to 602, which is also the total the printed
  // lines must report.
  const std::vector<std::string> texts = {text_of_tokens(300), text_of_tokens(200) + " b",
                                          text_of_tokens(100) + " c"};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_OK_AND_ASSIGN(auto vectors, ai_->batch_embed(texts));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(vectors.size(), 3u);
  // Every chunk must match its own text decoded alone, which fails if chunks sharing a decode
  // influence each other or come back in another order.
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const Embedding expected = reference(texts[t]);
    ASSERT_EQ(vectors[t].size(), expected.size());
    // Raw pooled vectors: not rescaled.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The tolerance grows with the value, as raw components are not bounded by 1: an expected 9
      // allows a difference of 1e-3, an expected 0 allows 1e-4.
      EXPECT_NEAR(vectors[t][i], expected[i], 1e-4 * (1 + std::abs(expected[i]))) << t;
    }
  }
  // Thread count, time and speed differ from run to run, so only the fixed parts of the output are
  // compared.
  EXPECT_THAT(out, HasSubstr("threads: "));
  EXPECT_THAT(out, HasSubstr("Done tokenize\nn_ctx = 512, n_ctx_train = 512\nStarting it\n"));
  EXPECT_THAT(out, HasSubstr("for 602 tokens in 2 batches"));
  EXPECT_THAT(err, StartsWith("Created embeddings for 602 tokens in "));
  EXPECT_THAT(err, HasSubstr(" t/s\n\n"));
}

// `token_counts` holds one entry per text of the batch, and `message` need only be a part of the
// error.
struct FailingBatch {
  const char* name;
  std::vector<std::size_t> token_counts;
  const char* message;
};

// No counts means batch_embed gets an empty list. That is an error and not an empty result, so
// callers with nothing to embed must expect a failure.
const FailingBatch kFailingBatches[] = {
    {"Empty", {}, "llama_decode() failed"},
};

class LocalAIFailingBatchTest : public LocalAITest,
                                public ::testing::WithParamInterface<FailingBatch> {};

TEST_P(LocalAIFailingBatchTest, FailsWithoutVectors) {
  std::vector<std::string> texts;
  for (const std::size_t n : GetParam().token_counts) texts.push_back(text_of_tokens(n));
  ::testing::internal::CaptureStdout();
  auto vectors = ai_->batch_embed(texts);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(vectors.has_value());
  EXPECT_THAT(vectors.error().to_string(), HasSubstr(GetParam().message));
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LocalAIFailingBatchTest, ::testing::ValuesIn(kFailingBatches),
                         [](const auto& info) { return std::string(info.param.name); });

// The vector of `text` cut to its first 512 tokens (the separator last), decoded alone.
Embedding truncated_reference(const std::filesystem::path& resources, const std::string& text) {
  auto model = platform::embedding::Model::load(resources / kModelFolder / kModelFile).value();
  auto params = platform::embedding::default_context_params();
  params.embeddings = true;
  auto context = platform::embedding::Context::create(model, params).value();
  auto tokens = model->tokenize(text, true, true).value();
  // Only for texts above 512 tokens: resize would pad a shorter one with zero tokens. The cut
  // drops the closing separator, so the last kept token is overwritten with it, leaving the
  // opening marker, 510 tokens of text and the separator.
  tokens.resize(512);
  tokens.back() = model->tokenizer().sep_token();
  platform::embedding::Batch batch(512);
  EXPECT_TRUE(batch.add_sequence(tokens, 0).has_value());
  EXPECT_TRUE(context.decode(batch).has_value());
  auto values = context.embeddings_seq(0).value();
  return Embedding(values.begin(), values.end());
}

// The counts are those before the test appends " b", which adds one token to each text.
struct LongChunkCase {
  const char* name;
  std::vector<std::size_t> token_counts;
};

// The long chunk comes first, last, or everywhere, so both the index in the log line and the
// vectors of short neighbours are covered. 513 becomes 514 tokens.
const LongChunkCase kLongChunks[] = {
    {"LongChunkFirst", {600, 10}},
    {"LongChunkAfterAnother", {10, 600}},
    {"ManyLongChunks", {2044, 513, 600}},
};

class LocalAILongChunkTest : public LocalAITest,
                             public ::testing::WithParamInterface<LongChunkCase> {};

TEST_P(LocalAILongChunkTest, IsEmbeddedFromItsFirstTokensWithADebugLine) {
  // The capture is one instance shared by the whole process, so it is emptied first; otherwise
  // lines of earlier tests could be counted here.
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  std::vector<std::string> texts;
  // In the long texts the "b" lies past the cut: with 513 it is token 512 counted from 0, the
  // first one dropped.
  for (const std::size_t n : GetParam().token_counts) texts.push_back(text_of_tokens(n) + " b");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both captures are ended before the first ASSERT, so a failing call cannot leave the streams
  // redirected.
  auto vectors = ai_->batch_embed(texts);
  (void)::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(vectors.has_value()) << vectors.error().to_string();
  ASSERT_EQ(vectors->size(), texts.size());
  std::vector<std::string> expected_lines;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::size_t tokens = GetParam().token_counts[t] + 1;
    const Embedding expected =
        tokens > 512 ? truncated_reference(resources_.path(), texts[t]) : reference(texts[t]);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR((*vectors)[t][i], expected[i], 1e-4 * (1 + std::abs(expected[i]))) << t;
    }
    if (tokens > 512) {
      // Chunks are numbered from 0: {10, 600} expects the single line "Chunk 1 has 601 tokens;
      // only its first 512 are embedded".
      expected_lines.push_back(
          fmt::format("Chunk {} has {} tokens; only its first 512 are embedded", t, tokens));
    }
  }
  // Number and order must match, so a line about a chunk that fits fails the test too.
  EXPECT_THAT(log.take_messages("Chunk "), ::testing::ElementsAreArray(expected_lines));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalAILongChunkTest, ::testing::ValuesIn(kLongChunks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NormaliseInPlace, GivesUnitLengthAndKeepsTheZeroVector) {
  // The length is 5, giving 3/5 and 4/5. For the zero vector a plain division would be 0/0 in
  // every component.
  Embedding v = {3.0f, 4.0f};
  normalise_in_place(v);
  EXPECT_EQ(v, (Embedding{0.6f, 0.8f}));
  Embedding zero(384, 0.0f);
  normalise_in_place(zero);
  EXPECT_EQ(zero, Embedding(384, 0.0f));  // not NaNs
}

TEST_F(LocalAITest, ChunkThatCannotBeTokenisedNamesItsLine) {
  ::testing::internal::CaptureStdout();
  // The byte 0xff never occurs in valid UTF-8. Lines count from 0, and one bad chunk fails the
  // whole batch, though "fine" could be embedded. The space after \xff also ends the escape, which
  // would otherwise take in the "b" as a hex digit.
  auto vectors = ai_->batch_embed({"fine", "bad \xff byte"});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(vectors.has_value());
  EXPECT_EQ(vectors.error().message(), "Failed to tokenize line 1: 'bad \xff byte'");
}

TEST_F(LocalAITest, OnlyOneLivesAtATime) {
  // The first instance is the `ai_` made in SetUp.
  auto second = LocalAI::create(resources_.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().to_string(), HasSubstr("already initialised"));
}

// A plain TEST, because the fixture's own instance would make each create here fail as a second
// one.
TEST(LocalAI, MissingModelFailsNamingThePathAndReleasesTheBackend) {
  platform::testing::TempDir empty;
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  auto ai = LocalAI::create(empty.path());
  ASSERT_FALSE(ai.has_value());
  const std::string path = (empty.path() / kModelFolder / kModelFile).string();
  // The returned error goes on with a reason after the path, while the log line ends at the path.
  EXPECT_THAT(ai.error().to_string(), StartsWith("Failed to load model " + path + ": "));
  EXPECT_THAT(log.take_messages("Failed to load model"),
              ::testing::ElementsAre("Failed to load model " + path));
  // A later attempt with the model in place succeeds.
  ASSERT_EQ(testing::write_application_model(empty.path()), "");
  // Had the failed attempt kept its claim on the backend, this one would be refused as already
  // initialised.
  EXPECT_TRUE(LocalAI::create(empty.path()).has_value());
}

}  // namespace
}  // namespace nollo::semantic::llamacpp
