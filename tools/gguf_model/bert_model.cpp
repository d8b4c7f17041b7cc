/*
 * Builds a BERT model in memory from a config. A plan of tensor names, shapes and value ranges is
 * laid out first, one seeded generator then fills the tensors in plan order, and the metadata
 * comes last because it looks up token ids in the finished vocabulary. The result is plain vectors
 * that callers may search or edit by name, and serialising takes whatever they hold at that
 * moment. Because the tensors share one random stream, inserting or resizing a planned tensor
 * shifts the draws of those after it.
 */
#include "tools/gguf_model/bert_model.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace gguf_model {

namespace {

// splitmix64: a small, portable generator, so fixtures do not depend on the standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  /// Uniform in [-1, 1).
  float uniform() { return static_cast<float>(static_cast<double>(next() >> 11) * 0x1p-52 - 1.0); }

 private:
  std::uint64_t state_;
};

// Recipe for one tensor: its values are drawn uniformly between centre - spread and centre +
// spread.
struct TensorPlan {
  std::string name;
  std::vector<std::uint64_t> dims;
  float centre;
  float spread;
};

// The order of this list is both the order of the random draws and the tensor order in the file.
std::vector<TensorPlan> plan_tensors(const BertConfig& s, std::uint64_t vocab) {
  const std::uint64_t e = s.width, f = s.feed_forward;
  // Scaling by one over the root of the input count keeps a sum of that many random products from
  // growing with the size: width 32 gives about 0.177, feed_forward 64 gives 0.125.
  const float matrix = 1.0f / std::sqrt(static_cast<float>(e));
  const float down = 1.0f / std::sqrt(static_cast<float>(f));
  // Norm weights are centred on 1 with a spread of 0.2, so they stay near 0.8 to 1.2 and cannot
  // wipe out or flip a component.
  std::vector<TensorPlan> plan = {
      {"token_embd.weight", {e, vocab}, 0.0f, 0.5f},
      {"token_types.weight", {e, s.token_types}, 0.0f, 0.1f},
      {"position_embd.weight", {e, s.context}, 0.0f, 0.2f},
      {"token_embd_norm.weight", {e}, 1.0f, 0.2f},
      {"token_embd_norm.bias", {e}, 0.0f, 0.1f},
  };
  for (std::uint32_t l = 0; l < s.layers; ++l) {
    const std::string b = fmt::format("blk.{}.", l);
    // Larger query and key weights make the attention far from uniform, so a fault in it shows.
    plan.push_back({b + "attn_q.weight", {e, e}, 0.0f, 2.0f * matrix});
    plan.push_back({b + "attn_q.bias", {e}, 0.0f, 0.1f});
    plan.push_back({b + "attn_k.weight", {e, e}, 0.0f, 2.0f * matrix});
    plan.push_back({b + "attn_k.bias", {e}, 0.0f, 0.1f});
    plan.push_back({b + "attn_v.weight", {e, e}, 0.0f, matrix});
    plan.push_back({b + "attn_v.bias", {e}, 0.0f, 0.1f});
    plan.push_back({b + "attn_output.weight", {e, e}, 0.0f, matrix});
    plan.push_back({b + "attn_output.bias", {e}, 0.0f, 0.1f});
    plan.push_back({b + "attn_output_norm.weight", {e}, 1.0f, 0.2f});
    plan.push_back({b + "attn_output_norm.bias", {e}, 0.0f, 0.1f});
    plan.push_back({b + "ffn_up.weight", {e, f}, 0.0f, 2.0f * matrix});
    plan.push_back({b + "ffn_up.bias", {f}, 0.0f, 0.2f});
    // Dimensions are innermost first, so this is e rows of f inputs, which is why its scale comes
    // from f and not from e.
    plan.push_back({b + "ffn_down.weight", {f, e}, 0.0f, down});
    plan.push_back({b + "ffn_down.bias", {e}, 0.0f, 0.1f});
    plan.push_back({b + "layer_output_norm.weight", {e}, 1.0f, 0.2f});
    plan.push_back({b + "layer_output_norm.bias", {e}, 0.0f, 0.1f});
  }
  return plan;
}

// Only these exact spellings are special; another bracketed piece such as "[foo]" counts as
// normal, although file_form leaves it unmarked.
std::int32_t token_kind(std::string_view piece) {
  if (piece == "[UNK]") return 2;                                                  // unknown
  if (piece == "[PAD]" || piece == "[CLS]" || piece == "[SEP]" || piece == "[MASK]") return 3;  // control
  return 1;                                                                        // normal
}

// `tokens` and `kinds` run parallel, with the token id as index. `model.vocabulary` must already
// be filled, since token_id searches it.
std::vector<MetaEntry> make_metadata(const BertConfig& s, const std::vector<std::string>& vocab,
                                     const GeneratedBert& model) {
  std::vector<std::string> tokens;
  std::vector<std::int32_t> kinds;
  for (const std::string& piece : vocab) {
    tokens.push_back(file_form(piece));
    kinds.push_back(token_kind(piece));
  }
  // The C++ type of each value selects the MetaValue alternative and with it the type tag in the
  // file, so changing a field's type changes the format.
  std::vector<MetaEntry> meta = {
      {"general.architecture", std::string("bert")},
      {"general.name", s.name},
      {"general.file_type", std::uint32_t{s.f16 ? 1u : 0u}},
      {"bert.context_length", s.context},
      {"bert.embedding_length", s.width},
      {"bert.feed_forward_length", s.feed_forward},
      {"bert.attention.head_count", s.heads},
      {"bert.attention.layer_norm_epsilon", s.epsilon},
      {"bert.block_count", s.layers},
      {"bert.attention.causal", false},
      {"bert.pooling_type", s.pooling},
      {"tokenizer.ggml.token_type_count", s.token_types},
      {"tokenizer.ggml.model", std::string("bert")},
      {"tokenizer.ggml.tokens", std::move(tokens)},
      {"tokenizer.ggml.token_type", std::move(kinds)},
  };
  const std::pair<const char*, const char*> specials[] = {
      {"tokenizer.ggml.unknown_token_id", "[UNK]"},
      {"tokenizer.ggml.seperator_token_id", "[SEP]"},
      {"tokenizer.ggml.padding_token_id", "[PAD]"},
      {"tokenizer.ggml.cls_token_id", "[CLS]"},
      {"tokenizer.ggml.mask_token_id", "[MASK]"},
  };
  for (const auto& [key, piece] : specials) {
    const std::int32_t id = model.token_id(piece);
    // A custom vocabulary may lack a special piece; its key is then left out, as -1 would turn
    // into id 4294967295.
    if (id >= 0) meta.push_back({key, static_cast<std::uint32_t>(id)});
  }
  return meta;
}

}  // namespace

// Scales the magnitude so that its 11 significant bits form an integer, rounds that and scales
// back. For 0.1 the exponent is -4, 0.1 * 2^14 = 1638.4 rounds to 1638, the mantissa is 1638 -
// 1024 = 614 and the bits are 11 << 10 | 614 = 0x2E66.
std::pair<float, std::uint16_t> round_to_half(float value) {
  const double a = std::fabs(static_cast<double>(value));
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  // Zero has no usable exponent for the steps below; its sign is kept, so -0.0 gives 0x8000.
  if (a == 0.0) return {value, sign};
  assert(a < 65504.0);
  // Clamping at -14 fixes the rounding step at 2^-24 for tiny values, which is the spacing of
  // binary16 subnormals.
  int exponent = std::max(std::ilogb(a), -14);
  const double rounded = std::nearbyint(std::ldexp(a, 10 - exponent)) * std::ldexp(1.0, exponent - 10);
  std::uint16_t bits;
  if (rounded < 0x1p-14) {
    bits = static_cast<std::uint16_t>(rounded * 0x1p24);  // subnormal: units of 2^-24
  } else {
    // For 1.9999 the scaled value rounds to 2048, so `rounded` is 2.0. With the old exponent 0 the
    // mantissa 1024 would spill into the exponent bits and encode 1.0; the new exponent 1 gives
    // 0x4000.
    exponent = std::ilogb(rounded);  // rounding may have reached the next power of two
    const auto mantissa = static_cast<std::uint16_t>(std::ldexp(rounded, 10 - exponent) - 1024.0);
    bits = static_cast<std::uint16_t>((exponent + 15) << 10 | mantissa);
  }
  const float out = static_cast<float>(sign != 0 ? -rounded : rounded);
  return {out, static_cast<std::uint16_t>(sign | bits)};
}

std::string file_form(std::string_view piece) {
  if (piece.starts_with("##")) return std::string(piece.substr(2));
  // The length test keeps front and back from being read on an empty piece. A lone "[" fails the
  // bracket test and gains the mark.
  if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']') return std::string(piece);
  return "\xe2\x96\x81" + std::string(piece);
}

// Position is token id, so new entries belong at the end. The specials take 0 to 4, the 32 ASCII
// punctuation marks 5 to 36, the digits 37 to 56, the letters 57 to 108, and "the" is 109.
std::vector<std::string> default_vocabulary() {
  std::vector<std::string> v = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  for (char c = '!'; c <= '~'; ++c) {
    if (std::ispunct(static_cast<unsigned char>(c))) v.emplace_back(1, c);
  }
  for (char c = '0'; c <= '9'; ++c) v.push_back(std::string(1, c)), v.push_back("##" + std::string(1, c));
  for (char c = 'a'; c <= 'z'; ++c) v.push_back(std::string(1, c)), v.push_back("##" + std::string(1, c));
  // Some pieces fit together, so longest-match splitting can turn "unaffable" into un, ##aff,
  // ##able.
  for (const char* word :
       {"the", "of", "and", "to", "in", "is", "it", "that", "for", "on", "with", "as", "was",
        "hello", "world", "token", "##s", "##ing", "##ed", "##ize", "##izer", "un", "##aff",
        "##able", "cafe", "naive", "resume", "document", "search", "vector", "embed", "##ding",
        "\xe4\xb8\xad", "\xe6\x96\x87", "\xe6\x97\xa5", "\xe6\x9c\xac"}) {  // 中 文 日 本
    v.emplace_back(word);
  }
  return v;
}

// The reference points into `tensors`, so removing or adding a tensor can invalidate it; the same
// holds for the pointers from find_tensor and find_meta.
const GeneratedTensor& GeneratedBert::tensor(std::string_view name) const {
  for (const GeneratedTensor& t : tensors) {
    if (t.name == name) return t;
  }
  std::fprintf(stderr, "generated model has no tensor %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

GeneratedTensor* GeneratedBert::find_tensor(std::string_view name) {
  for (GeneratedTensor& t : tensors) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

MetaEntry* GeneratedBert::find_meta(std::string_view key) {
  for (MetaEntry& m : metadata) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

bool GeneratedBert::remove_meta(std::string_view key) {
  return std::erase_if(metadata, [&](const MetaEntry& m) { return m.key == key; }) > 0;
}

bool GeneratedBert::remove_tensor(std::string_view name) {
  return std::erase_if(tensors, [&](const GeneratedTensor& t) { return t.name == name; }) > 0;
}

// Linear search; with duplicate pieces the lowest id wins.
std::int32_t GeneratedBert::token_id(std::string_view piece) const {
  auto it = std::find(vocabulary.begin(), vocabulary.end(), piece);
  return it == vocabulary.end() ? -1 : static_cast<std::int32_t>(it - vocabulary.begin());
}

std::vector<std::byte> GeneratedBert::gguf_bytes(std::uint32_t alignment) const {
  GgufWriter writer(alignment);
  for (const MetaEntry& m : metadata) writer.add(m);
  for (const GeneratedTensor& t : tensors) {
    // For an f16 tensor only `half` is written, so an edit to `values` alone does not reach the
    // file.
    if (t.f16) {
      writer.add_tensor(t.name, t.dims, TensorType::kF16, std::as_bytes(std::span(t.half)));
    } else {
      writer.add_tensor(t.name, t.dims, TensorType::kF32, std::as_bytes(std::span(t.values)));
    }
  }
  return writer.bytes();
}

std::expected<void, std::string> GeneratedBert::write(const std::filesystem::path& path,
                                                      std::uint32_t alignment) const {
  return write_file(path, gguf_bytes(alignment));
}

GeneratedBert generate_bert(const BertConfig& config) {
  assert(config.width > 0 && config.heads > 0 && config.width % config.heads == 0);
  GeneratedBert model;
  model.config = config;
  model.vocabulary = config.vocabulary.empty() ? default_vocabulary() : config.vocabulary;
  // Fillers are named after their own id: 100 pieces with vocab_size 102 gain filler100 and
  // filler101. A vocab_size below the current count adds nothing and cuts nothing.
  for (std::uint32_t i = static_cast<std::uint32_t>(model.vocabulary.size()); i < config.vocab_size; ++i) {
    model.vocabulary.push_back(fmt::format("filler{}", i));
  }
  Random random(config.seed);
  for (const TensorPlan& plan : plan_tensors(config, model.vocabulary.size())) {
    // Only tensors of two or more dimensions become f16; biases and norm weights stay f32.
    GeneratedTensor t{plan.name, plan.dims, config.f16 && plan.dims.size() >= 2, {}, {}};
    std::uint64_t count = 1;
    for (std::uint64_t d : plan.dims) count *= d;
    t.values.resize(count);
    if (t.f16) t.half.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const float x = plan.centre + plan.spread * random.uniform();
      if (t.f16) {
        // Keeping the rounded value beside its bits lets reference outputs computed from `values`
        // match what a reader decodes.
        std::tie(t.values[i], t.half[i]) = round_to_half(x);
      } else {
        t.values[i] = x;
      }
    }
    model.tensors.push_back(std::move(t));
  }
  model.metadata = make_metadata(config, model.vocabulary, model);
  return model;
}

}  // namespace gguf_model
