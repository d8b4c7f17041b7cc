#pragma once
// The text clean-up and word splitting that uncased BERT WordPiece tokenisation applies before
// matching pieces: drop NUL, U+FFFD and control characters; split on white space; make each CJK
// ideograph a word of its own; lower-case; decompose and drop non-spacing marks (accents); make
// each punctuation character a word of its own.
//
// Thread-safety: pure function.

#include <string>
#include <string_view>
#include <vector>

#include "platform/embedding/error.hpp"

namespace platform::embedding::internal {

/// Succeeds when `text` is valid UTF-8.
/// Errors: kTokenize naming the byte offset of the first invalid sequence.
[[nodiscard]] Result<void> check_utf8(std::string_view text);

/// The words of `text`, each as UTF-8.
/// Errors: kTokenize when `text` is not valid UTF-8 (the message gives the byte offset).
[[nodiscard]] Result<std::vector<std::string>> split_bert_words(std::string_view text);

}  // namespace platform::embedding::internal
