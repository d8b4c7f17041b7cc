/*
 * Builds small BERT models in memory, changes them, writes them to a temporary folder and checks
 * what Model::load makes of the file. An intact model has to give back its sizes, name and tokens.
 * The table of load errors feeds one parameterised test, where each row edits a freshly generated
 * model and states the error code and message text it expects. The quantised and the cut-off file
 * are made as raw bytes instead, since they differ in how the data is stored.
 */
#include "platform/embedding/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/embedding/tests/model_files.hpp"
#include "platform/testing/assert.hpp"

namespace platform::embedding {
namespace {

using gguf_model::GeneratedBert;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The error rows below quote these numbers: head count 3 fails against width 16, context 64 fails
// against the 32 positions, and the tensor name blk.1 exists because there are two layers. A
// change here has to be carried into their messages.
gguf_model::BertConfig small_config() {
  gguf_model::BertConfig config;
  config.width = 16;
  config.layers = 2;
  config.heads = 4;
  config.feed_forward = 24;
  config.context = 32;
  config.name = "small-test-model";
  return config;
}

TEST(Model, LoadsHyperparametersAndVocabulary) {
  platform::testing::TempDir dir;
  auto config = small_config();
  config.pooling = gguf_model::kPoolingMean;
  // The other tests leave this option at its default, so this is the one that loads a model
  // generated with it.
  config.f16 = true;
  const GeneratedBert generated = gguf_model::generate_bert(config);
  ASSERT_OK_AND_ASSIGN(auto model, testing_support::load_generated(generated, dir));
  const Hyperparameters& h = model->hparams();
  EXPECT_EQ(h.n_embd, 16u);
  EXPECT_EQ(h.n_layer, 2u);
  EXPECT_EQ(h.n_head, 4u);
  EXPECT_EQ(h.n_ff, 24u);
  EXPECT_EQ(model->n_ctx_train(), 32u);
  EXPECT_EQ(model->n_vocab(), generated.vocabulary.size());
  EXPECT_EQ(h.n_token_types, 2u);
  EXPECT_EQ(model->pooling_type(), PoolingType::kMean);
  EXPECT_EQ(model->name(), "small-test-model");
  // The first flag adds the [CLS] and [SEP] markers, so two words and a comma give five tokens.
  // The vocabulary lookup is by lower-cased text, and the space yields no token of its own.
  ASSERT_OK_AND_ASSIGN(auto tokens, model->tokenize("Hello, world", true, false));
  const std::vector<Token> expected = {generated.token_id("[CLS]"), generated.token_id("hello"),
                                       generated.token_id(","), generated.token_id("world"),
                                       generated.token_id("[SEP]")};
  EXPECT_EQ(tokens, expected);
  // Index 1 is the first real word, after [CLS]. A piece that begins a word is rendered with a
  // leading space.
  EXPECT_EQ(model->token_to_piece(tokens[1]).value(), " hello");
}

TEST(Model, MissingFileNamesThePath) {
  platform::testing::TempDir dir;
  auto loaded = Model::load(dir / "nowhere.gguf");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), ErrorCode::kIo);
  EXPECT_THAT(loaded.error().message(), HasSubstr((dir / "nowhere.gguf").string()));
}

// Replaces one tensor by a q8_0 tensor of the same element count.
std::vector<std::byte> with_quantised_tensor(const GeneratedBert& m, std::string_view name) {
  gguf_model::GgufWriter writer;
  for (const auto& meta : m.metadata) writer.add(meta);
  for (const auto& t : m.tensors) {
    if (t.name == name) {
      // q8_0 packs 32 values into a block of 34 bytes. The division comes first, so the element
      // count must be a multiple of 32: 32 values give 34 bytes, while 16 would give none. The
      // blocks stay zero, because the test is about the type and not the contents.
      std::vector<std::byte> blocks(t.values.size() / 32 * 34);
      writer.add_tensor(t.name, t.dims, static_cast<gguf_model::TensorType>(8), blocks);
    } else {
      // The remaining tensors go out as f32 whatever the model's configuration says, which keeps
      // the named tensor the odd one out.
      writer.add_tensor(t.name, t.dims, gguf_model::TensorType::kF32, std::as_bytes(std::span(t.values)));
    }
  }
  return writer.bytes();
}

struct LoadErrorCase {
  const char* name;
  // A plain function pointer, so the table's lambdas must not capture; their auto parameter
  // becomes GeneratedBert when they are converted.
  void (*edit)(GeneratedBert&);
  ErrorCode code;
  // A part of the message, not the whole, because the test looks for it as a substring.
  const char* message;
};

// T picks the type stored under the key, which is why callers spell out std::string or
// std::uint32_t: a bare 0 would be stored as another integer type and could fail for the wrong
// reason. The key must already exist, since the pointer found is used unchecked.
template <typename T>
void set_meta(GeneratedBert& m, std::string_view key, T value) {
  m.find_meta(key)->value = value;
}

// Each row makes one change to a valid model, so the error can be traced to it. The name becomes
// part of the test's name and must be unique and made of letters, digits or underscores.
const LoadErrorCase kLoadErrors[] = {
    {"OtherArchitecture", [](auto& m) { set_meta(m, "general.architecture", std::string("t5")); },
     ErrorCode::kUnsupported, "architecture 't5' is not supported"},
    {"MissingBlockCount", [](auto& m) { m.remove_meta("bert.block_count"); },
     ErrorCode::kInvalidModel, "missing metadata key 'bert.block_count'"},
    {"WidthAsString", [](auto& m) { set_meta(m, "bert.embedding_length", std::string("16")); },
     ErrorCode::kInvalidModel, "'bert.embedding_length' has type string"},
    {"ZeroHeads", [](auto& m) { set_meta(m, "bert.attention.head_count", std::uint32_t{0}); },
     ErrorCode::kInvalidModel, "'bert.attention.head_count' is 0, out of range"},
    {"HeadsDoNotDivideWidth", [](auto& m) { set_meta(m, "bert.attention.head_count", std::uint32_t{3}); },
     ErrorCode::kInvalidModel, "embedding width 16 is not a multiple of the head count 3"},
    {"NoPoolingType", [](auto& m) { m.remove_meta("bert.pooling_type"); }, ErrorCode::kInvalidModel,
     "missing metadata key 'bert.pooling_type'"},
    {"PoolingNone", [](auto& m) { set_meta(m, "bert.pooling_type", std::uint32_t{0}); },
     ErrorCode::kUnsupported, "bert.pooling_type 0 is not supported"},
    {"PoolingRank", [](auto& m) { set_meta(m, "bert.pooling_type", std::uint32_t{4}); },
     ErrorCode::kUnsupported, "bert.pooling_type 4 is not supported"},
    {"CausalAttention", [](auto& m) { set_meta(m, "bert.attention.causal", true); },
     ErrorCode::kUnsupported, "causal attention"},
    {"MissingTensor", [](auto& m) { m.remove_tensor("blk.1.ffn_down.bias"); },
     ErrorCode::kInvalidModel, "missing tensor 'blk.1.ffn_down.bias'"},
    {"WrongShape",
     [](auto& m) {
       // Dimensions and values shrink together, 16 * 8 = 128, so the file stays consistent in
       // itself and the shape is the one thing to object to.
       auto* t = m.find_tensor("blk.0.attn_k.weight");
       t->dims = {16, 8};
       t->values.resize(128);
     },
     ErrorCode::kInvalidModel, "tensor 'blk.0.attn_k.weight' has shape [16, 8], expected [16, 16]"},
    {"VocabularyLongerThanEmbeddings",
     [](auto& m) {
       // Tokens and token types grow by one together. If just the tokens grew, the mismatch
       // between the two lists could be reported instead of the embedding table being a row short.
       std::get<std::vector<std::string>>(m.find_meta("tokenizer.ggml.tokens")->value).push_back("extra");
       std::get<std::vector<std::int32_t>>(m.find_meta("tokenizer.ggml.token_type")->value).push_back(1);
     },
     ErrorCode::kInvalidModel, "tensor 'token_embd.weight' has shape"},
    {"ContextLongerThanPositions", [](auto& m) { set_meta(m, "bert.context_length", std::uint32_t{64}); },
     ErrorCode::kInvalidModel, "tensor 'position_embd.weight' has shape [16, 32], expected [16, 64]"},
    {"OtherTokenizer", [](auto& m) { set_meta(m, "tokenizer.ggml.model", std::string("t5")); },
     ErrorCode::kUnsupported, "tokenizer model 't5'"},
};

class ModelLoadErrorTest : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(ModelLoadErrorTest, IsRefusedNamingFileAndCause) {
  platform::testing::TempDir dir;
  GeneratedBert m = gguf_model::generate_bert(small_config());
  GetParam().edit(m);
  auto loaded = testing_support::load_generated(m, dir);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), GetParam().code) << loaded.error().message();
  // The path prefix is what tells a user with several models which file was refused; model.gguf is
  // the default name in load_generated.
  EXPECT_THAT(loaded.error().message(), StartsWith((dir / "model.gguf").string() + ": "));
  EXPECT_THAT(loaded.error().message(), HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelLoadErrorTest, ::testing::ValuesIn(kLoadErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Model, QuantisedTensorsAreRefused) {
  platform::testing::TempDir dir;
  auto config = small_config();
  // The bias has one value per unit of width, so 32 fills exactly one q8_0 block. The width of 16
  // from small_config would leave the tensor without any data.
  config.width = 32;
  config.heads = 4;
  const auto bytes = with_quantised_tensor(gguf_model::generate_bert(config), "blk.0.attn_q.bias");
  ASSERT_TRUE(gguf_model::write_file(dir / "q.gguf", bytes));
  auto loaded = Model::load(dir / "q.gguf");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), ErrorCode::kUnsupported);
  EXPECT_THAT(loaded.error().message(),
              HasSubstr("tensor 'blk.0.attn_q.bias' has type q8_0; only f32 and f16 are supported"));
}

TEST(Model, MalformedFileIsRefusedWithTheReadersError) {
  platform::testing::TempDir dir;
  auto bytes = gguf_model::generate_bert(small_config()).gguf_bytes();
  // Without its last byte the file's header still describes the full data, so a tensor now reaches
  // past the end.
  bytes.resize(bytes.size() - 1);
  ASSERT_TRUE(gguf_model::write_file(dir / "cut.gguf", bytes));
  auto loaded = Model::load(dir / "cut.gguf");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), ErrorCode::kMalformed);
  EXPECT_THAT(loaded.error().message(), StartsWith((dir / "cut.gguf").string() + ": "));
  EXPECT_THAT(loaded.error().message(), HasSubstr("lies outside the data section"));
}

}  // namespace
}  // namespace platform::embedding
