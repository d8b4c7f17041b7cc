/*
 * Turns an accent drawn as a separate glyph, plus the letter it belongs to, into one composed
 * piece of text. A fixed table pairs each spacing accent with its combining mark. Both public
 * functions look the accent up there through find_accent, and accented then appends the mark to
 * the letter and lets ICU compose the result. No state is kept between calls.
 */
#include "pdfglean/spacing_accents.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

namespace pdfglean::spacing_accents {
namespace {

// Spacing accent, its combining mark, and whether the mark sits above the letter.
struct Accent {
  UChar32 spacing;
  UChar32 combining;
  bool above;
};

constexpr std::array<Accent, 13> kAccents{{
    {0x0060, 0x0300, true},   // grave
    {0x00B4, 0x0301, true},   // acute
    {0x02C6, 0x0302, true},   // circumflex
    {0x02DC, 0x0303, true},   // tilde
    {0x00AF, 0x0304, true},   // macron
    {0x02D8, 0x0306, true},   // breve
    {0x02D9, 0x0307, true},   // dot above
    {0x00A8, 0x0308, true},   // diaeresis
    {0x02DA, 0x030A, true},   // ring above
    {0x02DD, 0x030B, true},   // double acute
    {0x02C7, 0x030C, true},   // caron
    {0x00B8, 0x0327, false},  // cedilla
    {0x02DB, 0x0328, false},  // ogonek
}};

// The one code point `text` holds, or none.
std::optional<UChar32> single_code_point(std::string_view text) {
  int32_t i = 0;
  UChar32 c = U_SENTINEL;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  // U8_NEXT makes c negative for ill-formed UTF-8 and moves i past what it read. "´" takes two
  // bytes, so i is 2 and equals the size; "´a" has three bytes and gives none.
  if (c < 0 || static_cast<std::size_t>(i) != text.size()) return std::nullopt;
  return c;
}

const Accent* find_accent(std::string_view text) {
  auto c = single_code_point(text);
  if (!c) return nullptr;
  for (const Accent& a : kAccents)
    if (a.spacing == *c) return &a;
  return nullptr;
}

}  // namespace

bool is_spacing_accent(std::string_view text) { return find_accent(text) != nullptr; }

std::optional<std::string> accented(std::string_view accent, std::string_view letter) {
  const Accent* a = find_accent(accent);
  if (a == nullptr || letter.empty()) return std::nullopt;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(letter.data(), static_cast<int32_t>(letter.size())));
  UChar32 first = text.char32At(0);
  // Ill-formed UTF-8 was turned into U+FFFD above, which is not a letter, so a text that starts
  // with it is refused here.
  if (!u_isalpha(first)) return std::nullopt;
  // An ogonek or cedilla sits below, so a dotless letter stays dotless under it.
  if (a->above && text.length() == 1 && (first == 0x0131 || first == 0x0237))
    text = icu::UnicodeString(first == 0x0131 ? UChar32{'i'} : UChar32{'j'});
  text.append(a->combining);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Where Unicode has no composed letter the mark stays separate: an acute on "x" gives "x"
  // followed by U+0301.
  icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

}  // namespace pdfglean::spacing_accents
