/*
 * Turns one code point at a time into the normalised characters a BERT-style model expects.
 * Cleaning comes first, then accent stripping, then lower-casing, and everything appended to the
 * output keeps the source character's byte span, so tokens can still point into the raw text.
 */
#include <unicode/normalizer2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/tokenizers/tokenizer_internal.hpp"
#include "platform/tokenizers/unicode_internal.hpp"

namespace platform::tokenizers {
namespace {

using namespace internal;

// Full lower-case mapping of one character (may give several).
void lower_into(char32_t c, std::size_t start, std::size_t end, std::vector<NormChar>& out) {
  if (c < 0x80) {
    out.push_back({(c >= 'A' && c <= 'Z') ? c + 32 : c, start, end});
    return;
  }
  // The root locale keeps the mapping independent of the machine's language. U+0130 becomes "i"
  // plus U+0307, two entries with one span.
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  for (int32_t i = 0; i < s.length();) {
    const UChar32 l = s.char32At(i);
    out.push_back({static_cast<char32_t>(l), start, end});
    i += U16_LENGTH(l);
  }
}

// Canonical decomposition of one character without its non-spacing marks.
void strip_accents_into(char32_t c, std::size_t start, std::size_t end, std::vector<NormChar>& out) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  // No decomposition means the character stands for itself, unless it is a mark and is dropped.
  if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(c), decomposed)) {
    if (!is_nonspacing_mark(c)) out.push_back({c, start, end});
    return;
  }
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 d = decomposed.char32At(i);
    if (!is_nonspacing_mark(static_cast<char32_t>(d))) out.push_back({static_cast<char32_t>(d), start, end});
    i += U16_LENGTH(d);
  }
}

}  // namespace

void normalize_char(const BertNormalizerConfig& config, char32_t c, std::size_t start,
                    std::size_t end, std::vector<NormChar>& out) {
  if (config.clean_text) {
    if (c == 0 || c == 0xFFFD || is_bert_control(c)) return;
    if (is_bert_whitespace(c)) c = ' ';
  }
  const bool spaced = config.handle_chinese_chars && is_chinese_char(c);
  // The added spaces make the pre-tokeniser end the word on both sides, so each such character
  // becomes a word alone.
  if (spaced) out.push_back({' ', start, end});
  if (c < 0x80) {
    out.push_back({(config.lowercase && c >= 'A' && c <= 'Z') ? c + 32 : c, start, end});
  } else {
    // Kept between calls to reuse its memory, hence the clear.
    thread_local std::vector<NormChar> stage;
    stage.clear();
    if (config.strip_accents) {
      strip_accents_into(c, start, end, stage);
    } else {
      stage.push_back({c, start, end});
    }
    for (const NormChar& n : stage) {
      if (config.lowercase) {
        lower_into(n.c, start, end, out);
      } else {
        out.push_back(n);
      }
    }
  }
  if (spaced) out.push_back({' ', start, end});
}

}  // namespace platform::tokenizers
