#include "platform/embedding/batch.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace platform::embedding {

Batch::Batch(std::size_t capacity) : capacity_(capacity) {
  tokens_.reserve(capacity);
  positions_.reserve(capacity);
  seq_ids_.reserve(capacity);
}

Result<void> Batch::add_sequence(std::span<const Token> tokens, SeqId seq) {
  if (tokens.empty()) {
    return std::unexpected(Error::invalid_argument(fmt::format("sequence {} has no tokens", seq)));
  }
  if (seq < 0) {
    return std::unexpected(Error::invalid_argument(fmt::format("sequence id {} is negative", seq)));
  }
  if (tokens.size() > room()) {
    return std::unexpected(Error::no_room(fmt::format(
        "batch lacks room for sequence {}: {} tokens, {} of {} cells free", seq, tokens.size(),
        room(), capacity_)));
  }
  if (std::any_of(sequences_.begin(), sequences_.end(), [&](const Sequence& s) { return s.id == seq; })) {
    return std::unexpected(
        Error::invalid_argument(fmt::format("sequence {} is already in the batch", seq)));
  }
  sequences_.push_back({seq, tokens_.size(), tokens.size()});
  tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    positions_.push_back(static_cast<std::int32_t>(i));
    seq_ids_.push_back(seq);
  }
  return {};
}

void Batch::clear() {
  tokens_.clear();
  positions_.clear();
  seq_ids_.clear();
  sequences_.clear();
}

}  // namespace platform::embedding
