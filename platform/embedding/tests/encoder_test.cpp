// The encoder against a straightforward reference written here: plain loops in double
// precision over the generator's own weights, one sequence at a time.

#include <cmath>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/embedding/context.hpp"
#include "platform/embedding/tests/model_files.hpp"
#include "platform/testing/assert.hpp"

namespace platform::embedding {
namespace {

using gguf_model::GeneratedBert;
using Matrix = std::vector<std::vector<double>>;

// ---- reference --------------------------------------------------------------------------

class Reference {
 public:
  // Keeps a reference to the generated model, which must therefore outlive this object.
  explicit Reference(const GeneratedBert& m) : m_(m), e_(m.config.width), f_(m.config.feed_forward) {}

  // Runs one sequence through embedding, the layers and pooling, with no scaling to unit length at
  // the end. The sequence must not be empty, since CLS pooling returns row 0.
  std::vector<double> embed(const std::vector<Token>& tokens) const {
    const std::size_t n = tokens.size();
    Matrix x(n, std::vector<double>(e_));
    for (std::size_t t = 0; t < n; ++t) {
      for (std::size_t i = 0; i < e_; ++i) {
        // Token ids and positions both select a row of e_ values, so with a width of 32 token 5
        // starts at element 160. The token type is fixed at row 0, hence the missing row offset.
        x[t][i] = w("token_embd.weight")[tokens[t] * e_ + i] + w("position_embd.weight")[t * e_ + i] +
                  w("token_types.weight")[i];
      }
      norm(x[t], "token_embd_norm");
    }
    for (std::uint32_t l = 0; l < m_.config.layers; ++l) layer(x, "blk." + std::to_string(l) + ".");
    std::vector<double> out(e_, 0.0);
    if (m_.config.pooling == gguf_model::kPoolingCls) return x[0];
    for (const auto& row : x) {
      // Each row is divided by n as it is added, so out ends as the mean over the tokens.
      for (std::size_t i = 0; i < e_; ++i) out[i] += row[i] / static_cast<double>(n);
    }
    return out;
  }

 private:
  // Reads the float values whether or not the model is written to file as f16.
  const std::vector<float>& w(const std::string& name) const { return m_.tensor(name).values; }

  // y = W x + b with W stored [out][in].
  std::vector<double> affine(const std::vector<double>& in, const std::string& name,
                             std::size_t out_size) const {
    const auto& weight = w(name + ".weight");
    const auto& bias = w(name + ".bias");
    std::vector<double> y(out_size);
    for (std::size_t o = 0; o < out_size; ++o) {
      double sum = bias[o];
      // Row o starts at o * in.size(): going from 32 inputs to 64 outputs, output 2 uses weights
      // 64 to 95. The cast keeps the product and the sum in double.
      for (std::size_t i = 0; i < in.size(); ++i) sum += static_cast<double>(weight[o * in.size() + i]) * in[i];
      y[o] = sum;
    }
    return y;
  }

  // Layer normalisation in place. The variance divides by the element count, not by one less, so
  // {1, 3} has mean 2 and variance 1 and becomes about {-1, 1} before the learned scale and shift.
  void norm(std::vector<double>& v, const std::string& name) const {
    double mean = 0, var = 0;
    for (double a : v) mean += a / static_cast<double>(v.size());
    for (double a : v) var += (a - mean) * (a - mean) / static_cast<double>(v.size());
    // Epsilon sits inside the root, which keeps the divisor above zero for a constant vector as
    // long as epsilon is positive. Mean and inverse are fixed before the loop starts to overwrite
    // v.
    const double inv = 1.0 / std::sqrt(var + m_.config.epsilon);
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i] = (v[i] - mean) * inv * w(name + ".weight")[i] + w(name + ".bias")[i];
    }
  }

  // One post-norm encoder layer: attention, residual, norm, then feed-forward, residual, norm. The
  // norms come after the additions, and moving them before would give a different model. There is
  // no mask, so a token attends to those after it as well as those before it.
  void layer(Matrix& x, const std::string& b) const {
    const std::size_t n = x.size(), heads = m_.config.heads, d = e_ / heads;
    // Queries, keys and values are computed for the whole sequence before x changes, because each
    // query reads the keys and values of all tokens.
    Matrix q(n), k(n), v(n);
    for (std::size_t t = 0; t < n; ++t) {
      q[t] = affine(x[t], b + "attn_q", e_);
      k[t] = affine(x[t], b + "attn_k", e_);
      v[t] = affine(x[t], b + "attn_v", e_);
    }
    Matrix context(n, std::vector<double>(e_, 0.0));
    // Head h owns columns h * d to h * d + d - 1 of q, k, v and context, so writing the heads side
    // by side concatenates them. With width 32 and 4 heads, d is 8 and head 1 covers columns 8 to
    // 15.
    for (std::size_t h = 0; h < heads; ++h) {
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> score(n);
        double top = -1e300, total = 0;
        for (std::size_t j = 0; j < n; ++j) {
          double dot = 0;
          for (std::size_t c = 0; c < d; ++c) dot += q[i][h * d + c] * k[j][h * d + c];
          // Dividing by the root of the head width, not of the full width, is what makes this
          // scaled dot-product attention per head.
          score[j] = dot / std::sqrt(static_cast<double>(d));
          top = std::max(top, score[j]);
        }
        // Softmax with the largest score subtracted first: the largest exponential is then exp(0)
        // = 1, so nothing overflows and total is at least 1. Scores {1000, 1000} give 1 and 1,
        // hence weights of one half. The assignment inside the sum leaves the exponentials in
        // score for the next loop.
        for (double& s : score) total += (s = std::exp(s - top));
        for (std::size_t j = 0; j < n; ++j) {
          for (std::size_t c = 0; c < d; ++c) context[i][h * d + c] += score[j] / total * v[j][h * d + c];
        }
      }
    }
    for (std::size_t t = 0; t < n; ++t) {
      const auto attended = affine(context[t], b + "attn_output", e_);
      // The residual adds to the layer's input, which x[t] still holds at this point.
      for (std::size_t i = 0; i < e_; ++i) x[t][i] += attended[i];
      norm(x[t], b + "attn_output_norm");
      auto up = affine(x[t], b + "ffn_up", f_);
      // The exact GELU through erf, not the tanh approximation: an input of 1 gives about 0.8413.
      // An approximation here would shift the reference the encoder is measured against.
      for (double& u : up) u = 0.5 * u * (1.0 + std::erf(u / std::sqrt(2.0)));
      const auto down = affine(up, b + "ffn_down", e_);
      // The second residual adds to the normalised attention result, not to the layer's original
      // input.
      for (std::size_t i = 0; i < e_; ++i) x[t][i] += down[i];
      norm(x[t], b + "layer_output_norm");
    }
  }

  const GeneratedBert& m_;
  std::size_t e_, f_;
};

// ---- helpers ----------------------------------------------------------------------------

std::vector<Token> random_tokens(std::size_t n, std::size_t vocab, std::uint64_t seed) {
  std::vector<Token> tokens(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A linear congruential generator that relies on unsigned wrap-around. The low bits of such a
    // generator repeat quickly, so the shift keeps the upper 31. The same seed repeats the same
    // tokens, and a shorter request is a prefix of a longer one.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    tokens[i] = static_cast<Token>((seed >> 33) % vocab);
  }
  return tokens;
}

ContextParams params(std::uint32_t threads, std::uint32_t n_ctx = 512) {
  ContextParams p = default_context_params();
  p.n_ctx = n_ctx;
  p.n_threads = threads;
  // Embedding output is off by default, and the tests here read embeddings.
  p.embeddings = true;
  return p;
}

// Gives the caller its own values, which stay valid once the context decodes again or is
// destroyed.
std::vector<float> copy_of(std::span<const float> v) { return {v.begin(), v.end()}; }

// ---- against the reference ----------------------------------------------------------------

struct AccuracyCase {
  // Becomes the suffix of the test name, so it must be unique and use only characters GoogleTest
  // accepts in names.
  const char* name;
  bool f16;
  std::uint32_t pooling;
  std::uint32_t width;
  // Must divide the width, since the reference takes width / heads as the head width: 64 / 2 gives
  // the 32 in the third case's name.
  std::uint32_t heads;
};

// Head widths of 4, 8, 16 and 32 take each of the attention kernel's column tilings.
const AccuracyCase kAccuracyCases[] = {
    {"F32ClsHeadWidth8", false, gguf_model::kPoolingCls, 32, 4},
    {"F32MeanHeadWidth16", false, gguf_model::kPoolingMean, 32, 2},
    {"F16ClsHeadWidth32", true, gguf_model::kPoolingCls, 64, 2},
    {"F16MeanHeadWidth4", true, gguf_model::kPoolingMean, 32, 8},
};

class EncoderAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(EncoderAccuracyTest, PackedSequencesMatchTheReference) {
  gguf_model::BertConfig config;
  config.width = GetParam().width;
  config.layers = 2;
  config.heads = GetParam().heads;
  config.feed_forward = 64;
  // The position table has to cover the longest sequence below, which has 45 tokens.
  config.context = 64;
  config.f16 = GetParam().f16;
  config.pooling = GetParam().pooling;
  config.seed = 7;
  const GeneratedBert generated = gguf_model::generate_bert(config);
  platform::testing::TempDir dir;
  ASSERT_OK_AND_ASSIGN(auto model, testing_support::load_generated(generated, dir));
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model, params(3)));

  // Lengths below, at and beyond one block of queries, and a single token.
  const std::vector<std::vector<Token>> sequences = {
      random_tokens(7, model->n_vocab(), 1), random_tokens(1, model->n_vocab(), 2),
      random_tokens(45, model->n_vocab(), 3), random_tokens(32, model->n_vocab(), 4)};
  Batch batch(512);
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    // The lengths add up to 7 + 1 + 45 + 32 = 85, so everything goes through a single decode. The
    // reference sees each sequence alone, so attention leaking between packed neighbours would
    // show as a mismatch.
    ASSERT_OK(batch.add_sequence(sequences[s], static_cast<SeqId>(s)));
  }
  ASSERT_OK(context.decode(batch));

  const Reference reference(generated);
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    ASSERT_OK_AND_ASSIGN(auto got, context.embeddings_seq(static_cast<SeqId>(s)));
    const auto expected = reference.embed(sequences[s]);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The tolerance leaves room for the encoder's rounding against sums kept in double.
      EXPECT_NEAR(got[i], expected[i], 1e-4) << "sequence " << s << ", component " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EncoderAccuracyTest, ::testing::ValuesIn(kAccuracyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- batching -----------------------------------------------------------------------------

class EncoderBatchTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests can use model_
  // without checking it.
  void SetUp() override {
    gguf_model::BertConfig config;
    config.width = 16;
    config.layers = 2;
    config.heads = 2;
    config.feed_forward = 32;
    // Equal to the default n_ctx of params(), so a sequence that fills the context still has a
    // position for every token.
    config.context = 512;
    config.seed = 11;
    generated_ = gguf_model::generate_bert(config);
    auto model = testing_support::load_generated(generated_, dir_);
    ASSERT_TRUE(model.has_value()) << model.error().message();
    model_ = *model;
  }

  // Decodes the tokens in a fresh context with nothing beside them, as the baseline for packed
  // results. It uses EXPECT because the ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<float> alone(const std::vector<Token>& tokens) {
    auto context = Context::create(model_, params(2)).value();
    Batch batch(512);
    EXPECT_OK(batch.add_sequence(tokens, 0));
    EXPECT_OK(context.decode(batch));
    return copy_of(context.embeddings_seq(0).value());
  }

  // Members are destroyed in reverse order, so model_ lets go of the model before the directory it
  // was loaded from goes away.
  platform::testing::TempDir dir_;
  GeneratedBert generated_;
  std::shared_ptr<const Model> model_;
};

// The size check is fatal to keep the loop from reading past the shorter vector. It leaves only
// this helper, and the calling test goes on.
void expect_close(const std::vector<float>& a, std::span<const float> b, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5) << what << " " << i;
}

TEST_F(EncoderBatchTest, TextsOf300And200And100TokensGiveTheSameVectorsPackedAsAlone) {
  const auto t300 = random_tokens(300, model_->n_vocab(), 21);
  const auto t200 = random_tokens(200, model_->n_vocab(), 22);
  const auto t100 = random_tokens(100, model_->n_vocab(), 23);
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(4)));

  // The first two share a batch; the third does not fit beside them.
  Batch batch(context.n_ctx());
  ASSERT_OK(batch.add_sequence(t300, 0));
  ASSERT_OK(batch.add_sequence(t200, 1));
  // 300 + 200 tokens leave 12 of 512 cells, too few for 100.
  EXPECT_ERROR_CODE(batch.add_sequence(t100, 2), ErrorCode::kNoRoom);
  EXPECT_EQ(batch.size(), 500u);
  ASSERT_OK(context.decode(batch));
  // Copied now because the context is used for a second decode before the comparison.
  const auto packed300 = copy_of(context.embeddings_seq(0).value());
  const auto packed200 = copy_of(context.embeddings_seq(1).value());
  EXPECT_ERROR_CODE(context.embeddings_seq(2), ErrorCode::kInvalidArgument);
  batch.clear();
  // Clearing the batch freed id 0, which is reused here for a different text.
  ASSERT_OK(batch.add_sequence(t100, 0));
  ASSERT_OK(context.decode(batch));
  const auto packed100 = copy_of(context.embeddings_seq(0).value());

  expect_close(alone(t300), packed300, "300");
  expect_close(alone(t200), packed200, "200");
  expect_close(alone(t100), packed100, "100");
  // Long sequences are right too, not only consistent.
  const auto expected = Reference(generated_).embed(t300);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(packed300[i], expected[i], 1e-4);
}

TEST_F(EncoderBatchTest, SequenceOrderInTheBatchDoesNotMatter) {
  const auto a = random_tokens(40, model_->n_vocab(), 31);
  const auto b = random_tokens(9, model_->n_vocab(), 32);
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(2)));
  Batch batch(512);
  // The ids are neither consecutive nor in ascending order, so a lookup by place in the batch
  // instead of by id would fail or return the wrong vector.
  ASSERT_OK(batch.add_sequence(b, 5));
  ASSERT_OK(batch.add_sequence(a, 3));
  ASSERT_OK(context.decode(batch));
  expect_close(alone(a), context.embeddings_seq(3).value(), "a");
  expect_close(alone(b), context.embeddings_seq(5).value(), "b");
}

TEST_F(EncoderBatchTest, A512TokenTextFitsAnd513IsRefused) {
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(2)));
  Batch batch(context.n_ctx());
  ASSERT_OK(batch.add_sequence(random_tokens(512, model_->n_vocab(), 41), 0));
  ASSERT_OK(context.decode(batch));
  EXPECT_OK(context.embeddings_seq(0));

  batch.clear();
  EXPECT_ERROR_CODE(batch.add_sequence(random_tokens(513, model_->n_vocab(), 42), 0), ErrorCode::kNoRoom);
  EXPECT_TRUE(batch.empty());
  // A larger batch does not get past the context either.
  Batch large(600);
  // The batch checks only its own 600 cells and accepts 513 tokens; the limit of 512 is enforced
  // in decode.
  ASSERT_OK(large.add_sequence(random_tokens(513, model_->n_vocab(), 42), 0));
  EXPECT_ERROR_CODE(context.decode(large), ErrorCode::kDecode);
  EXPECT_ERROR_CONTAINS(context.decode(large), "batch of 513 tokens exceeds the context of 512");
}

TEST_F(EncoderBatchTest, ThreadCountDoesNotChangeTheResult) {
  const auto a = random_tokens(130, model_->n_vocab(), 51);
  const auto b = random_tokens(77, model_->n_vocab(), 52);
  std::vector<std::vector<float>> results;
  for (std::uint32_t threads : {1u, 2u, 7u}) {
    ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(threads)));
    Batch batch(512);
    ASSERT_OK(batch.add_sequence(a, 0));
    ASSERT_OK(batch.add_sequence(b, 1));
    ASSERT_OK(context.decode(batch));
    auto first = copy_of(context.embeddings_seq(0).value());
    const auto second = context.embeddings_seq(1).value();
    // Joins both embeddings of 16 values into one vector of 32, so one comparison per thread count
    // covers the two sequences.
    first.insert(first.end(), second.begin(), second.end());
    results.push_back(std::move(first));
  }
  expect_close(results[0], results[1], "2 threads");
  expect_close(results[0], results[2], "7 threads");
}

TEST_F(EncoderBatchTest, ContextsOnOneModelDecodeAtTheSameTime) {
  const auto tokens = random_tokens(120, model_->n_vocab(), 61);
  const auto expected = alone(tokens);
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // reallocates.
  std::vector<std::vector<float>> got(3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, i] {
      auto context = Context::create(model_, params(2)).value();
      Batch batch(512);
      for (int round = 0; round < 5; ++round) {
        batch.clear();
        // Leaving early keeps got[i] empty, which the size check in expect_close then reports from
        // the main thread.
        if (!batch.add_sequence(tokens, 0) || !context.decode(batch)) return;
      }
      got[i] = copy_of(context.embeddings_seq(0).value());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) expect_close(expected, g, "concurrent");
}

// ---- refusals -----------------------------------------------------------------------------

TEST_F(EncoderBatchTest, DecodeRefusesBadBatches) {
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(2)));
  Batch batch(512);
  EXPECT_ERROR_CODE(context.decode(batch), ErrorCode::kDecode);
  EXPECT_ERROR_CONTAINS(context.decode(batch), "empty batch");

  // Valid ids run from 0 to n_vocab() - 1, so this is the first one outside. The batch accepts it,
  // as only decode compares tokens with the model.
  const Token outside = static_cast<Token>(model_->n_vocab());
  ASSERT_OK(batch.add_sequence(std::vector<Token>{2, outside, 3}, 0));
  EXPECT_ERROR_CONTAINS(context.decode(batch), "outside the vocabulary");
}

TEST_F(EncoderBatchTest, FailedDecodeLeavesNoEmbeddings) {
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(2)));
  Batch batch(512);
  ASSERT_OK(batch.add_sequence(random_tokens(5, model_->n_vocab(), 71), 0));
  ASSERT_OK(context.decode(batch));
  ASSERT_OK(context.embeddings_seq(0));
  // An empty batch makes decode fail. The embeddings of the earlier success must go too, so that a
  // caller cannot take them for the result of the failed call.
  EXPECT_FALSE(context.decode(Batch(4)).has_value());
  EXPECT_ERROR_CODE(context.embeddings_seq(0), ErrorCode::kInvalidArgument);

  // The same batch decodes again after the failure, so the context stays usable and clear() has
  // something to drop.
  ASSERT_OK(context.decode(batch));
  context.clear();
  EXPECT_ERROR_CODE(context.embeddings_seq(0), ErrorCode::kInvalidArgument);
}

TEST_F(EncoderBatchTest, TimingsCountDecodedTokens) {
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model_, params(2)));
  Batch batch(512);
  ASSERT_OK(batch.add_sequence(random_tokens(30, model_->n_vocab(), 81), 0));
  ASSERT_OK(batch.add_sequence(random_tokens(20, model_->n_vocab(), 82), 1));
  ASSERT_OK(context.decode(batch));
  // Decoding leaves the batch filled, so the second call counts the same 50 tokens again: 2 * (30
  // + 20) = 100.
  ASSERT_OK(context.decode(batch));
  const Timings t = context.timings();
  EXPECT_EQ(t.decoded_tokens, 100);
  EXPECT_EQ(t.decodes, 2);
  EXPECT_GT(t.decode_ms, 0.0);
  EXPECT_GT(t.load_ms, 0.0);
  EXPECT_NE(context.timings_report().find("100 tokens in 2 batches"), std::string::npos)
      << context.timings_report();
  context.reset_timings();
  EXPECT_EQ(context.timings().decoded_tokens, 0);
}

TEST(EncoderPositions, PositionsBeyondTheTrainingContextAreRefused) {
  gguf_model::BertConfig config;
  config.width = 8;
  config.layers = 1;
  config.heads = 2;
  config.feed_forward = 8;
  config.context = 8;
  platform::testing::TempDir dir;
  ASSERT_OK_AND_ASSIGN(auto model, testing_support::load_generated(gguf_model::generate_bert(config), dir));
  // The context has 16 cells but the model only 8 positions, so the position check is reached
  // without hitting the size limit first.
  ASSERT_OK_AND_ASSIGN(Context context, Context::create(model, params(1, 16)));
  Batch batch(16);
  ASSERT_OK(batch.add_sequence(random_tokens(8, model->n_vocab(), 1), 0));
  ASSERT_OK(context.decode(batch));
  batch.clear();
  // The same seed gives the same first eight tokens, so only the ninth, at position 8, is new; the
  // valid positions are 0 to 7.
  ASSERT_OK(batch.add_sequence(random_tokens(9, model->n_vocab(), 1), 0));
  EXPECT_ERROR_CONTAINS(context.decode(batch),
                        "position 8 of sequence 0 is beyond the model's training context of 8");
}

}  // namespace
}  // namespace platform::embedding
