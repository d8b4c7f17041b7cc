/*
 * Turns a GGUF file into an immutable Model, stopping at the first error. The tokenizer is read
 * first because its vocabulary size feeds the hyperparameters, and those in turn fix the shape
 * expected of the weight tensors. Each tensor is looked up by name, compared with that shape and
 * copied out as binary32, so the finished model needs nothing from the open file. The public
 * load() wraps these steps with timing, a debug log line and the file path in error messages.
 */
#include "platform/embedding/model.hpp"

#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/embedding/bert_weights.hpp"
#include "platform/embedding/f16.hpp"
#include "platform/embedding/gguf.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace platform::embedding {

namespace {

constexpr std::string_view kLogTarget = "platform::embedding";

// Reads a metadata integer that must lie in 1 to 2147483647. Ruling out zero here lets callers
// divide by the result, as the head-count check does, and the upper bound makes the narrowing cast
// lossless.
Result<std::uint32_t> get_size(const GgufFile& file, std::string_view key) {
  ZORV_ASSIGN_OR_RETURN(std::uint64_t value, file.get_uint(key));
  if (value == 0 || value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        Error::invalid_model(fmt::format("metadata key '{}' is {}, out of range", key, value)));
  }
  return static_cast<std::uint32_t>(value);
}

std::string dims_text(std::span<const std::uint64_t> dims) {
  return fmt::format("[{}]", fmt::join(dims, ", "));
}

// The tensor `name` as binary32, checked to have exactly `dims` (innermost first).
Result<std::vector<float>> read_tensor(const GgufFile& file, std::string_view name,
                                       std::vector<std::uint64_t> dims) {
  const TensorInfo* info = file.find_tensor(name);
  if (info == nullptr) {
    return std::unexpected(Error::invalid_model(fmt::format("missing tensor '{}'", name)));
  }
  // Rank and order both count: a tensor of shape [384, 1] does not pass for [384], nor [384, 1536]
  // for [1536, 384]. The shape is compared before the type, so a tensor wrong in both is reported
  // for its shape.
  if (info->dims != dims) {
    return std::unexpected(Error::invalid_model(fmt::format(
        "tensor '{}' has shape {}, expected {}", name, dims_text(info->dims), dims_text(dims))));
  }
  std::vector<float> values(info->element_count());
  const std::span<const std::byte> data = file.tensor_data(*info);
  switch (info->type) {
    case TensorType::kF32:
      // Copying bytes avoids reading the file's data through a float pointer, which would need it
      // to be aligned for float. The length is that of the tensor's data, so it must equal four
      // bytes for each element of `values`.
      std::memcpy(values.data(), data.data(), data.size());
      break;
    case TensorType::kF16:
      half_to_float(data, values);
      break;
    default:
      return std::unexpected(Error::unsupported(fmt::format(
          "tensor '{}' has type {}; only f32 and f16 are supported", name,
          tensor_type_name(info->type))));
  }
  return values;
}

// Reads and validates the settings the weight shapes depend on. `n_vocab` is the tokenizer's piece
// count, not a metadata key, so read_weights() later rejects a token embedding table whose row
// count differs from the vocabulary. n_token_types is left at 0 for read_weights() to fill in.
Result<Hyperparameters> read_hyperparameters(const GgufFile& file, std::size_t n_vocab) {
  ZORV_ASSIGN_OR_RETURN(std::string_view arch, file.get_string("general.architecture"));
  if (arch != "bert") {
    return std::unexpected(Error::unsupported(
        fmt::format("architecture '{}' is not supported (only \"bert\")", arch)));
  }
  Hyperparameters h;
  h.n_vocab = static_cast<std::uint32_t>(n_vocab);
  ZORV_ASSIGN_OR_RETURN(h.n_embd, get_size(file, "bert.embedding_length"));
  ZORV_ASSIGN_OR_RETURN(h.n_layer, get_size(file, "bert.block_count"));
  ZORV_ASSIGN_OR_RETURN(h.n_head, get_size(file, "bert.attention.head_count"));
  ZORV_ASSIGN_OR_RETURN(h.n_ff, get_size(file, "bert.feed_forward_length"));
  ZORV_ASSIGN_OR_RETURN(h.n_ctx_train, get_size(file, "bert.context_length"));
  ZORV_ASSIGN_OR_RETURN(double eps, file.get_float("bert.attention.layer_norm_epsilon"));
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // along with negative values and values of 1 or more.
  if (!(eps >= 0.0 && eps < 1.0)) {
    return std::unexpected(Error::invalid_model(
        fmt::format("bert.attention.layer_norm_epsilon is {}, out of range", eps)));
  }
  h.norm_eps = static_cast<float>(eps);
  // The width is shared out evenly among the heads: 384 over 12 heads gives 32 each, while 384
  // over 10 leaves 4 and is refused. get_size() has already excluded a head count of zero.
  if (h.n_embd % h.n_head != 0) {
    return std::unexpected(Error::invalid_model(fmt::format(
        "embedding width {} is not a multiple of the head count {}", h.n_embd, h.n_head)));
  }
  // This key is optional: only a boolean that is true stops the load. An absent key, or one of
  // another type, is taken as not causal.
  if (const GgufValue* causal = file.find("bert.attention.causal");
      causal != nullptr && causal->type == GgufType::kBool && std::get<bool>(causal->scalar)) {
    return std::unexpected(Error::unsupported("causal attention is not supported by this encoder"));
  }
  ZORV_ASSIGN_OR_RETURN(std::uint64_t pooling, file.get_uint("bert.pooling_type"));
  // Clamped before the cast because the enum is 32 bits wide: a stored 4294967297 would otherwise
  // wrap to 1 and pass for mean pooling. With the clamp it becomes 1000, matches neither accepted
  // type, and the message still prints the stored number.
  h.pooling = static_cast<PoolingType>(std::min<std::uint64_t>(pooling, 1000));
  if (h.pooling != PoolingType::kMean && h.pooling != PoolingType::kCls) {
    return std::unexpected(Error::unsupported(fmt::format(
        "bert.pooling_type {} is not supported (1, mean, and 2, cls, are)", pooling)));
  }
  return h;
}

// Reads one encoder block, whose tensors are named by layer, such as "blk.0.attn_q.weight". Each
// of them is required; the first one missing or misshapen ends the load.
Result<internal::LayerWeights> read_layer(const GgufFile& file, const Hyperparameters& h,
                                          std::uint32_t layer) {
  const std::uint64_t e = h.n_embd, f = h.n_ff;
  auto tensor = [&](std::string_view part, std::vector<std::uint64_t> dims) {
    return read_tensor(file, fmt::format("blk.{}.{}", layer, part), std::move(dims));
  };
  internal::LayerWeights w;
  // Query, key and value are stored one after another in a single buffer, in the order of the loop
  // below. For a width of 384 each matrix has 147456 values, so the key matrix starts at 147456,
  // the value matrix at 294912, and the total is 442368. Reordering the loop would change what
  // each offset holds.
  w.qkv_w.reserve(3 * e * e);
  w.qkv_b.reserve(3 * e);
  for (std::string_view p : {"attn_q", "attn_k", "attn_v"}) {
    ZORV_ASSIGN_OR_RETURN(auto weight, tensor(fmt::format("{}.weight", p), {e, e}));
    ZORV_ASSIGN_OR_RETURN(auto bias, tensor(fmt::format("{}.bias", p), {e}));
    w.qkv_w.insert(w.qkv_w.end(), weight.begin(), weight.end());
    w.qkv_b.insert(w.qkv_b.end(), bias.begin(), bias.end());
  }
  ZORV_ASSIGN_OR_RETURN(w.out_w, tensor("attn_output.weight", {e, e}));
  ZORV_ASSIGN_OR_RETURN(w.out_b, tensor("attn_output.bias", {e}));
  ZORV_ASSIGN_OR_RETURN(w.norm1_w, tensor("attn_output_norm.weight", {e}));
  ZORV_ASSIGN_OR_RETURN(w.norm1_b, tensor("attn_output_norm.bias", {e}));
  // Shapes are innermost first, so this matrix has f rows of e values and the one leading back
  // down has e rows of f values.
  ZORV_ASSIGN_OR_RETURN(w.up_w, tensor("ffn_up.weight", {e, f}));
  ZORV_ASSIGN_OR_RETURN(w.up_b, tensor("ffn_up.bias", {f}));
  ZORV_ASSIGN_OR_RETURN(w.down_w, tensor("ffn_down.weight", {f, e}));
  ZORV_ASSIGN_OR_RETURN(w.down_b, tensor("ffn_down.bias", {e}));
  ZORV_ASSIGN_OR_RETURN(w.norm2_w, tensor("layer_output_norm.weight", {e}));
  ZORV_ASSIGN_OR_RETURN(w.norm2_b, tensor("layer_output_norm.bias", {e}));
  return w;
}

// Reads the tensors outside the blocks, then each block in order. `h` is also an output:
// n_token_types is known only from the shape of a tensor, so this must run before `h` is copied
// into the Model.
Result<std::unique_ptr<internal::BertWeights>> read_weights(const GgufFile& file,
                                                            Hyperparameters& h) {
  auto w = std::make_unique<internal::BertWeights>();
  const std::uint64_t e = h.n_embd;
  ZORV_ASSIGN_OR_RETURN(w->token_embd, read_tensor(file, "token_embd.weight", {e, h.n_vocab}));
  ZORV_ASSIGN_OR_RETURN(w->position_embd,
                        read_tensor(file, "position_embd.weight", {e, h.n_ctx_train}));
  const TensorInfo* types = file.find_tensor("token_types.weight");
  // A missing tensor, or one that is not two-dimensional, counts as one row here. That lets the
  // read_tensor() call below report the real problem, a missing tensor or a wrong shape, instead
  // of the message about rows.
  const std::uint64_t n_types = types != nullptr && types->dims.size() == 2 ? types->dims[1] : 1;
  if (n_types == 0 || n_types > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_model("tensor 'token_types.weight' has no rows"));
  }
  h.n_token_types = static_cast<std::uint32_t>(n_types);
  ZORV_ASSIGN_OR_RETURN(w->token_types, read_tensor(file, "token_types.weight", {e, n_types}));
  ZORV_ASSIGN_OR_RETURN(w->embd_norm_w, read_tensor(file, "token_embd_norm.weight", {e}));
  ZORV_ASSIGN_OR_RETURN(w->embd_norm_b, read_tensor(file, "token_embd_norm.bias", {e}));
  w->layers.reserve(h.n_layer);
  for (std::uint32_t l = 0; l < h.n_layer; ++l) {
    ZORV_ASSIGN_OR_RETURN(auto layer, read_layer(file, h, l));
    w->layers.push_back(std::move(layer));
  }
  return w;
}

}  // namespace

// Does the loading itself; load() adds the path, the timing and the log line. The result is still
// non-const so that load() can record the time in it.
Result<std::shared_ptr<Model>> Model::load_file(const std::filesystem::path& path) {
  ZORV_ASSIGN_OR_RETURN(GgufFile file, GgufFile::open(path));
  ZORV_ASSIGN_OR_RETURN(WordPieceTokenizer tokenizer, WordPieceTokenizer::from_gguf(file));
  ZORV_ASSIGN_OR_RETURN(Hyperparameters h, read_hyperparameters(file, tokenizer.vocab_size()));
  ZORV_ASSIGN_OR_RETURN(auto weights, read_weights(file, h));
  std::string name;
  // The name is only descriptive, so an absent or non-string value leaves it empty and does not
  // fail the load.
  if (const GgufValue* value = file.find("general.name");
      value != nullptr && value->type == GgufType::kString) {
    name = std::get<std::string>(value->scalar);
  }
  // The constructor is private, which std::make_shared could not call; hence the plain `new`.
  return std::shared_ptr<Model>(new Model(h, std::move(name), std::move(tokenizer), std::move(weights)));
}

Model::Model(Hyperparameters hparams, std::string name, WordPieceTokenizer tokenizer,
             std::unique_ptr<internal::BertWeights> weights)
    : hparams_(hparams),
      name_(std::move(name)),
      tokenizer_(std::move(tokenizer)),
      weights_(std::move(weights)) {}

// Defined here because the header only forward-declares BertWeights, and destroying the unique_ptr
// needs the complete type.
Model::~Model() = default;

Result<std::shared_ptr<const Model>> Model::load(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  auto model = load_file(path);
  if (!model) {
    Error& error = model.error();
    // Reader errors already start with the path.
    if (error.message().starts_with(path.string())) return std::unexpected(std::move(error));
    // The error code is kept and only the text changes, so "missing tensor 'x'" becomes "<path>:
    // missing tensor 'x'" and callers can still branch on the code.
    return std::unexpected(Error(error.code(), fmt::format("{}: {}", path.string(), error.message())));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The load time is written through the non-const pointer before the model is handed out as
  // const; from then on no other thread can see it change.
  Model& loaded = **model;
  loaded.load_time_us_ = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  const Hyperparameters& h = loaded.hparams_;
  ZORV_DEBUG(kLogTarget,
             "loaded {} ({}): {} layers, width {}, {} heads, feed-forward {}, context {}, "
             "{} tokens, in {} ms",
             path.string(), loaded.name_, h.n_layer, h.n_embd, h.n_head, h.n_ff, h.n_ctx_train,
             h.n_vocab, loaded.load_time_us_ / 1000);
  return std::shared_ptr<const Model>(std::move(*model));
}

}  // namespace platform::embedding
