#pragma once
// UTF-8 decoding and the character classes the tokenizers share. Package-internal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tokenizers::internal {

/// Decodes the scalar value at text[at]; sets `len` to its byte length. An invalid or truncated
/// sequence decodes as U+FFFD of length 1, so every byte is consumed exactly once.
char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& len);

/// Appends the UTF-8 form of `c` (U+FFFD for a value that is not a scalar value).
void append_utf8(std::string& out, char32_t c);

/// Unicode White_Space.
bool is_white_space(char32_t c);
/// General category L* (letters).
bool is_letter(char32_t c);
/// General category N* (numbers).
bool is_number(char32_t c);
/// ASCII punctuation or general category P*.
bool is_bert_punctuation(char32_t c);
/// Control characters as the BERT clean-up sees them: Cc/Cf (and unassigned/private use), not
/// tab, line feed or carriage return.
bool is_bert_control(char32_t c);
/// Tab, line feed, carriage return, space or general category Zs.
bool is_bert_whitespace(char32_t c);
/// The CJK ideograph blocks that BERT surrounds with spaces.
bool is_chinese_char(char32_t c);
/// General category Mn (non-spacing marks).
bool is_nonspacing_mark(char32_t c);

}  // namespace platform::tokenizers::internal
