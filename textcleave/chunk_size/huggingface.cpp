/*
 * Counts a tokenizer's tokens against a capacity, either from the complete encoding or token by
 * token with an early stop. Both ways pass each token through a PaddingFilter before an
 * OffsetCounter sees its end, so padding is treated alike. The bounded way also applies right
 * truncation itself.
 */
#include "textcleave/chunk_size/huggingface.hpp"

#include <string>

namespace textcleave::chunk_size::huggingface {
namespace {

Error tokenize_error(std::string_view chunk, const platform::tokenizers::Error& error) {
  return Error("Unable to tokenize the following string " + std::string(chunk) + ": " +
               error.to_string());
}

// The counting filter: padding at the start is skipped, the first padding after real tokens
// ends the count. Returns false when counting must stop.
class PaddingFilter {
 public:
  explicit PaddingFilter(const platform::tokenizers::Tokenizer& t) {
    if (const auto& p = t.padding()) pad_id_ = p->pad_id;
  }
  // The result tells whether this token counts; only `stop` ends the loop. With pad id 0, the ids
  // 0 5 6 0 7 count 5 and 6 and stop at the second 0.
  bool counts(std::uint32_t id, bool& stop) {
    stop = false;
    if (pad_id_ && id == *pad_id_) {
      stop = started_;
      return false;
    }
    started_ = true;
    return true;
  }

 private:
  // Empty when the tokenizer has no padding, and then every token counts.
  std::optional<std::uint32_t> pad_id_;
  bool started_ = false;
};

}  // namespace

Result<ChunkSize> TokenizerSizer::chunk_size(std::string_view chunk, std::size_t capacity) const {
  auto encoding = tokenizer_.encode(chunk);
  if (!encoding) return std::unexpected(tokenize_error(chunk, encoding.error()));
  OffsetCounter counter(capacity);
  PaddingFilter filter(tokenizer_);
  for (const auto& token : encoding->tokens) {
    bool stop = false;
    if (filter.counts(token.id, stop)) counter.add(token.end);
    if (stop) break;
  }
  return counter.result();
}

Result<ChunkSize> TokenizerSizer::chunk_size_bounded(std::string_view chunk,
                                                     std::size_t capacity) const {
  const auto& truncation = tokenizer_.truncation();
  // Cutting from the left keeps the end of the encoding: only the whole encoding tells.
  if (truncation && truncation->direction == platform::tokenizers::Direction::kLeft) {
    return chunk_size(chunk, capacity);
  }
  const std::size_t max_tokens = truncation ? truncation->max_length : SIZE_MAX;
  OffsetCounter counter(capacity);
  PaddingFilter filter(tokenizer_);
  std::size_t seen = 0;
  auto visited = tokenizer_.visit_tokens(chunk, [&](const platform::tokenizers::Token& token) {
    // `seen` advances for every visited token, including those the filter skips, so padding uses
    // up the truncation length too.
    if (seen++ >= max_tokens) return false;
    bool stop = false;
    if (filter.counts(token.id, stop)) counter.add(token.end);
    // Stops one token past the capacity, not at it: with capacity 10 the eleventh token is what
    // tells kGreater from kEqual.
    return !stop && !counter.over_capacity();
  });
  if (!visited) return std::unexpected(tokenize_error(chunk, visited.error()));
  return counter.result();
}

}  // namespace textcleave::chunk_size::huggingface
