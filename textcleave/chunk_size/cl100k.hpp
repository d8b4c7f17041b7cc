#pragma once
// The cl100k sizer: counts cl100k_base tokens in ordinary mode (special-token text is ordinary
// text). Unit ranges tile the chunk: each token covers the bytes it decodes to. A chunking's
// measurements share the tokens of the pieces they have in common.

#include "platform/tokenizers/cl100k.hpp"
#include "textcleave/chunk_size.hpp"

namespace textcleave::chunk_size::cl100k {

class Cl100kSizer final : public ChunkSizer {
 public:
  /// Keeps its own copy of the encoder (copies share the read-only tables).
  explicit Cl100kSizer(platform::tokenizers::Cl100k encoder) : encoder_(std::move(encoder)) {}

  /// No failure for text.
  [[nodiscard]] Result<ChunkSize> chunk_size(std::string_view chunk,
                                             std::size_t capacity) const override;
  [[nodiscard]] Result<ChunkSize> chunk_size_bounded(std::string_view chunk,
                                                     std::size_t capacity) const override;
  /// Measures as chunk_size does, merging each piece of the text once for all the slices.
  [[nodiscard]] std::unique_ptr<SliceSizer> slice_sizer(std::string_view text) const override;

 private:
  ChunkSize measure(std::string_view chunk, std::size_t capacity, bool bounded) const;

  platform::tokenizers::Cl100k encoder_;
};

}  // namespace textcleave::chunk_size::cl100k
