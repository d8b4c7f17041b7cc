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

  /// Encodes slices of one text, each exactly as encode_ordinary would encode it alone, and
  /// remembers the tokens of every piece it had to merge: slices that share pieces, as a
  /// chunker's measurements of longer and shorter prefixes do, merge each piece once, and a
  /// piece that a slice's end cuts short is found from the tokens of the longer one.
  ///
  /// Thread-safety: one thread at a time. Memory: what it remembers stays within about a
  /// megabyte; past that, pieces before the slice being encoded are forgotten.
  class SliceEncoder {
   public:
    /// `text` is borrowed and must outlive this object.
    SliceEncoder(const Cl100k& encoder, std::string_view text);
    ~SliceEncoder();
    SliceEncoder(SliceEncoder&&) noexcept;
    SliceEncoder& operator=(SliceEncoder&&) noexcept;

    /// As encode_ordinary(text.substr(offset, length), visit).
    /// Requires: offset + length <= the text's length.
    void encode(std::size_t offset, std::size_t length,
                const std::function<bool(std::uint32_t id, std::size_t length)>& visit);

   private:
    struct Memo;
    std::unique_ptr<Memo> memo_;
  };

  struct Tables;

 private:
  explicit Cl100k(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<const Tables> tables_;
};

}  // namespace platform::tokenizers
