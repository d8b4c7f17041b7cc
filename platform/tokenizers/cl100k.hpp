#pragma once
// The cl100k_base byte-pair encoding: text is split into pieces by the encoding's pattern, and
// each piece's bytes are merged pair by pair in rank order. The rank table is held in the program.
//
// Thread-safety: a Cl100k is immutable after load(); copies share the tables and may be used from
// several threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/tokenizers/error.hpp"

namespace platform::tokenizers {

class Cl100k {
 public:
  /// Builds the tables from the embedded rank data. Errors: the embedded data is damaged.
  [[nodiscard]] static Result<Cl100k> load();

  /// Visits the tokens of `text` in ordinary mode (text that spells a special token is encoded
  /// as ordinary text), in order, as (token id, byte length); the lengths tile the text's bytes.
  /// The visitor returns false to stop early. A pre-tokenised piece ends within 4096 bytes
  /// (no real word is longer), so that time stays linear and an early stop stays early.
  /// Requires: `text` is valid UTF-8 (an invalid byte is treated as a character of its own).
  void encode_ordinary(
      std::string_view text,
      const std::function<bool(std::uint32_t id, std::size_t length)>& visit) const;

  /// The token ids of `text` in ordinary mode.
  [[nodiscard]] std::vector<std::uint32_t> encode_ordinary(std::string_view text) const;

  /// The bytes a token id decodes to (ordinary or special), or nullopt for an unknown id.
  [[nodiscard]] std::optional<std::string_view> decode_token(std::uint32_t id) const;

  /// The id of a special token such as "<|endoftext|>".
  [[nodiscard]] std::optional<std::uint32_t> special_token(std::string_view name) const;

  /// Number of ordinary (ranked) tokens.
  [[nodiscard]] std::size_t rank_count() const;

  struct Tables;

 private:
  explicit Cl100k(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<const Tables> tables_;
};

}  // namespace platform::tokenizers
