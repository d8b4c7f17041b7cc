#pragma once
// A batch of token sequences for one decode: each sequence occupies consecutive cells at
// positions 0, 1, 2, ... and carries its own sequence id, so one decode embeds several texts
// while attention stays inside each of them.
//
// Thread-safety: none; a batch belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/embedding/error.hpp"
#include "platform/embedding/subword_tokenizer.hpp"

namespace platform::embedding {

using SeqId = std::int32_t;

class Batch {
 public:
  /// An empty batch with room for `capacity` tokens.
  explicit Batch(std::size_t capacity);

  /// Appends `tokens` as sequence `seq`, at positions 0 .. tokens.size() - 1.
  /// Errors: kNoRoom when the tokens do not fit in the room left (nothing is added);
  /// kInvalidArgument for an empty list, a negative id or an id already in the batch.
  [[nodiscard]] Result<void> add_sequence(std::span<const Token> tokens, SeqId seq);

  /// Empties the batch (its capacity stays).
  void clear();

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  std::size_t room() const { return capacity_ - tokens_.size(); }
  /// The number of sequences added since the last clear().
  std::size_t sequence_count() const { return sequences_.size(); }

  /// Per cell: token id, position within its sequence, sequence id.
  std::span<const Token> tokens() const { return tokens_; }
  std::span<const std::int32_t> positions() const { return positions_; }
  std::span<const SeqId> seq_ids() const { return seq_ids_; }

  /// One sequence of the batch: its id and its cells [first, first + length).
  struct Sequence {
    SeqId id;
    std::size_t first;
    std::size_t length;
  };
  /// The sequences in the order they were added.
  std::span<const Sequence> sequences() const { return sequences_; }

 private:
  std::size_t capacity_;
  std::vector<Token> tokens_;
  std::vector<std::int32_t> positions_;
  std::vector<SeqId> seq_ids_;
  std::vector<Sequence> sequences_;
};

}  // namespace platform::embedding
