/*
 * Classifies single code points for the tokenizer, using utf8proc's Unicode categories beyond
 * ASCII.
 */
#include "platform/sql/dialect.hpp"

#include <utf8proc.h>

namespace platform::sql {

bool is_alphabetic(char32_t c) {
  // ASCII is decided by range alone, without a category lookup.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Letter-like numbers, such as the Roman numeral U+2167, count as alphabetic.
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

bool GenericDialect::is_identifier_start(char32_t c) const {
  return is_alphabetic(c) || c == '_' || c == '#' || c == '@';
}

bool GenericDialect::is_identifier_part(char32_t c) const {
  // Only ASCII digits are added here; other Unicode decimal digits do not continue a name.
  return is_identifier_start(c) || (c >= '0' && c <= '9') || c == '$';
}

bool GenericDialect::is_delimited_identifier_start(char32_t c) const {
  return c == '"' || c == '`';
}

}  // namespace platform::sql
