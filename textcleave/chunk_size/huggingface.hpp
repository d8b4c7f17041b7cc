#pragma once
// The tokenizer-file sizer: counts the tokens of a tokenizer read from a Hugging Face JSON file.
// Padding tokens never count: leading ones are skipped and counting stops at the first one after.

#include <memory>

#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size.hpp"

namespace textcleave::chunk_size::huggingface {

class TokenizerSizer final : public ChunkSizer {
 public:
  explicit TokenizerSizer(platform::tokenizers::Tokenizer tokenizer)
      : tokenizer_(std::move(tokenizer)) {}

  /// Errors: "Unable to tokenize the following string " + chunk + ": " + the tokenizer's error.
  [[nodiscard]] Result<ChunkSize> chunk_size(std::string_view chunk,
                                             std::size_t capacity) const override;
  [[nodiscard]] Result<ChunkSize> chunk_size_bounded(std::string_view chunk,
                                                     std::size_t capacity) const override;

  const platform::tokenizers::Tokenizer& tokenizer() const { return tokenizer_; }

 private:
  platform::tokenizers::Tokenizer tokenizer_;
};

}  // namespace textcleave::chunk_size::huggingface
