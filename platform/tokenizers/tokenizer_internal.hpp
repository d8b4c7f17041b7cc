#pragma once
// Parts of the tokenizer-file pipeline. Package-internal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/tokenizers/tokenizer.hpp"

namespace platform::tokenizers {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

struct BertNormalizerConfig {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool strip_accents = true;  // resolved: an absent setting follows lowercase
  bool lowercase = true;
};

struct AddedToken {
  std::uint32_t id;
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

struct WordPieceModel {
  Vocab vocab;
  std::uint32_t unk_id = 0;
  std::string prefix = "##";
  std::size_t max_input_chars_per_word = 100;
  std::size_t longest_token = 0;  // bytes
};

// One normalised character and the original bytes it came from.
struct NormChar {
  char32_t c;
  std::size_t start;
  std::size_t end;
};

struct Tokenizer::Impl {
  std::optional<BertNormalizerConfig> normalizer;
  bool bert_pre_tokenizer = false;
  WordPieceModel model;
  std::vector<AddedToken> added;  // tokens matched in the text before normalisation
  std::vector<AddedToken> added_normalized;  // tokens matched after normalisation
  std::optional<TruncationParams> truncation;
  std::optional<PaddingParams> padding;
};

/// Appends the normalised form of the scalar value `c` (found at bytes [start, end)).
void normalize_char(const BertNormalizerConfig& config, char32_t c, std::size_t start,
                    std::size_t end, std::vector<NormChar>& out);

/// Runs the WordPiece model on one word of normalised characters. Returns false when the
/// visitor asked to stop.
bool wordpiece_word(const WordPieceModel& model, const std::vector<NormChar>& word,
                    std::string& scratch, const std::function<bool(const Token&)>& visit);

}  // namespace platform::tokenizers

