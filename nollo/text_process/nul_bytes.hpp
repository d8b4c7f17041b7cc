#pragma once
// Telling text from a file that is mostly NUL bytes: a sparse or zeroed file given a text
// file's name. Such a file holds no words, and the extractors would turn each of its NULs into
// three bytes of text (a replacement character, or the clean-up's visible form). A file is
// judged as it is read: refused once its NUL bytes number at least kNulBytesJudged and are more
// than half of the bytes read so far, or at its end when they are more than half of it.
//
// Thread-safety: a count belongs to one reader.

#include <cstdint>
#include <string_view>

#include "nollo/error.hpp"

namespace nollo::text_process {

/// NUL bytes a file may hold before it is judged while it is still being read.
inline constexpr std::uint64_t kNulBytesJudged = 64u << 10;

class NulBytes {
 public:
  /// Counts the next bytes read; false once the file is judged not text.
  [[nodiscard]] bool feed(std::string_view bytes);
  /// At the end of the file: false when more than half of it was NUL bytes.
  [[nodiscard]] bool finish() const;
  /// The refusal: "not text: <n> of the <m> bytes read are NUL bytes".
  [[nodiscard]] Error error() const;

 private:
  std::uint64_t nul_ = 0;
  std::uint64_t read_ = 0;
};

}  // namespace nollo::text_process
