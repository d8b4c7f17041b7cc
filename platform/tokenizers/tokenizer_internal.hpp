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

/// The vocabulary as a tree of bytes: walking a word's bytes from one place meets every entry
/// that starts there, the longest last, in one pass.
class VocabTrie {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint32_t kRoot = 0;

  VocabTrie() = default;
  explicit VocabTrie(const Vocab& vocab);

  /// The node `byte` leads to from `node`, or kNone.
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  /// The node `bytes` lead to from `node`, or kNone.
  std::uint32_t walk(std::uint32_t node, std::string_view bytes) const;
  /// The id of the entry that ends at `node`, or kNone.
  std::uint32_t id(std::uint32_t node) const { return ids_[node]; }

 private:
  struct Edge {
    std::uint64_t key = 0;  // (node << 8 | byte) + 1; 0 for an empty slot
    std::uint32_t to = kNone;
  };
  std::size_t home(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }
  void add(std::uint64_t key, std::uint32_t to);

  std::vector<std::uint32_t> ids_{kNone};
  std::vector<Edge> edges_;
  unsigned shift_ = 64;
};

struct WordPieceModel {
  Vocab vocab;
  VocabTrie trie;
  std::uint32_t unk_id = 0;
  std::string prefix = "##";
  std::size_t max_input_chars_per_word = 100;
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
                    const std::function<bool(const Token&)>& visit);

}  // namespace platform::tokenizers

