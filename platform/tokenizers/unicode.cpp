/*
 * Classifies code points for the tokenizers, with plain comparisons for most ASCII input and ICU's
 * character data for the rest. The BERT classes differ on purpose from the Unicode ones, so the
 * two whitespace tests are not interchangeable.
 */
#include "platform/tokenizers/unicode_internal.hpp"

#include <unicode/uchar.h>

#include "platform/text/utf8.hpp"

namespace platform::tokenizers::internal {

char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& len) {
  const auto d = platform::text::decode_utf8(text, at);
  // One byte at a time past an invalid sequence, so every byte becomes its own U+FFFD.
  len = d.valid ? d.length : 1;
  return d.value;
}

void append_utf8(std::string& out, char32_t c) { platform::text::append_utf8(out, c); }

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_letter(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay
  // out: '@' becomes 0x60 and '[' becomes 0x7B.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool is_number(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

// The ASCII ranges are spelled out because they include characters such as '$', '+' and '^', which
// Unicode classes as symbols, not punctuation.
bool is_bert_punctuation(char32_t c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
      (c >= 123 && c <= 126)) {
    return true;
  }
  if (c < 0x80) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

// Tab, line feed and carriage return are in category Cc too, so they must be let through before
// the category test.
bool is_bert_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CN_MASK | U_GC_CO_MASK)) != 0;
}

// Narrower than is_white_space: vertical tab and U+2028 do not count here, while the no-break
// space U+00A0 does.
bool is_bert_whitespace(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
  if (c < 0x80) return false;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// A precomposed letter such as U+00E9 is not a mark; its accent is seen only once the letter has
// been decomposed.
bool is_nonspacing_mark(char32_t c) {
  if (c < 0x300) return false;
  return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

}  // namespace platform::tokenizers::internal
