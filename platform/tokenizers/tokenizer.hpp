#pragma once
// A tokenizer read from a file in the Hugging Face JSON format ("tokenizer.json"). Supported:
// the WordPiece model, the BERT normaliser (or none), the BERT pre-tokeniser (or none), added
// tokens, truncation and padding settings. Other model, normaliser and pre-tokeniser kinds are
// refused with an error naming them. Offsets are byte offsets into the encoded text.
//
// Thread-safety: a Tokenizer is immutable after loading; encode may run on several threads at
// once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tokenizers/error.hpp"

namespace platform::tokenizers {

struct Token {
  std::uint32_t id;
  std::size_t start;  // byte offsets into the encoded text; (0, 0) for padding
  std::size_t end;
};

struct Encoding {
  std::vector<Token> tokens;
};

enum class Direction { kLeft, kRight };

struct TruncationParams {
  std::size_t max_length = 0;
  Direction direction = Direction::kRight;
};

struct PaddingParams {
  std::optional<std::size_t> fixed_length;  // absent: pad to the longest of the batch
  std::optional<std::size_t> pad_to_multiple_of;
  Direction direction = Direction::kRight;
  std::uint32_t pad_id = 0;
};

class Tokenizer {
 public:
  /// Reads and parses a tokenizer file. Errors: unreadable file, invalid JSON, unsupported kinds.
  [[nodiscard]] static Result<Tokenizer> from_file(const std::filesystem::path& path);
  /// Parses the JSON text of a tokenizer file.
  [[nodiscard]] static Result<Tokenizer> from_json(std::string_view json);

  /// Encodes `text` as one sequence without special tokens: added tokens, normaliser,
  /// pre-tokeniser and model, then truncation and padding as the file sets them.
  /// Requires: valid UTF-8 (an invalid byte is read as U+FFFD).
  [[nodiscard]] Result<Encoding> encode(std::string_view text) const;

  /// Visits the model's tokens in order, before truncation and padding; the visitor returns
  /// false to stop. Every prefix of the visited tokens equals the prefix of the full encoding
  /// before truncation.
  [[nodiscard]] Result<void> visit_tokens(std::string_view text,
                                          const std::function<bool(const Token&)>& visit) const;

  [[nodiscard]] const std::optional<TruncationParams>& truncation() const;
  [[nodiscard]] const std::optional<PaddingParams>& padding() const;
  [[nodiscard]] std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  [[nodiscard]] std::size_t vocab_size() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::tokenizers
