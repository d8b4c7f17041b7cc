// Decoding of string bytes by encoding name, and the simple per-page text extraction.
#include <fmt/format.h>

#include <map>
#include <vector>

#include "platform/log/log.hpp"
#include "pdfweave/content.hpp"
#include "pdfweave/document.hpp"
#include "pdfweave/encodings.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave {
namespace {

constexpr std::string_view kLogTarget = "pdfweave::document";
// "UniGB", MINUS SIGN, "UTF16", MINUS SIGN, "H" (the minus signs in UTF-8).
constexpr std::string_view kUniGbUtf16 = "UniGB\xE2\x88\x92UTF16\xE2\x88\x92H";

// A zero entry marks a byte the table has no character for, and such a byte is dropped rather than
// replaced, so the result can have fewer characters than the input has bytes.
std::string decode_table(const encodings::Table& table, BytesView bytes) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (table[c] != 0) units.push_back(table[c]);
  }
  return platform::text::utf16_to_utf8_lossy(units);
}

// A leading byte order mark decides the decoding and is cut off before the rest is converted;
// without one the bytes are read as big-endian UTF-16. So FF FE 41 00 and a bare 00 41 both give
// "A".
std::string decode_utf16_sniffing(BytesView bytes) {
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) {
    return platform::text::to_utf8_lossy(bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE")) {
    return platform::text::utf16_bytes_to_utf8_lossy(bytes.substr(2), /*big_endian=*/false);
  }
  if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) {
    return platform::text::utf16_bytes_to_utf8_lossy(bytes.substr(2), /*big_endian=*/true);
  }
  return platform::text::utf16_bytes_to_utf8_lossy(bytes, /*big_endian=*/true);
}

using EncodingMap = std::map<Bytes, std::string>;

// Maps each font resource name of the page to the encoding name that decode_text will dispatch on.
// A font whose Encoding is absent, is not a name (a dictionary, for instance) or is not valid
// UTF-8 is entered as StandardEncoding, so a font of the page always has an entry.
EncodingMap page_encodings(const Document& document, ObjectId page) {
  EncodingMap encodings;
  for (const auto& [name, font] : document.get_page_fonts(page)) {
    std::string encoding = "StandardEncoding";
    if (const Object* value = font->find("Encoding")) {
      const Name* n = value->if_name();
      if (n != nullptr && platform::text::is_valid_utf8(n->bytes)) encoding = n->bytes;
    }
    encodings.emplace(name, std::move(encoding));
  }
  return encodings;
}

// Walks the operands of Tj and TJ alike, recursing into arrays. In a TJ array a negative number
// widens the gap before the next string, so an integer below -100 is taken as a word break while
// smaller kerning is ignored: [(Hel) -20 (lo) -250 (World)] gives "Hello World ", the last space
// coming from the end of the array.
void collect_text(std::string& text, const std::optional<std::string>& encoding,
                  const std::vector<Object>& operands) {
  for (const Object& operand : operands) {
    if (const String* s = operand.if_string()) {
      text += Document::decode_text(encoding, s->bytes);
    } else if (const Array* array = operand.if_array()) {
      collect_text(text, encoding, *array);
      text += ' ';
    } else if (const std::int64_t* i = operand.if_integer(); i != nullptr && *i < -100) {
      text += ' ';
    }
  }
}

// `budget` is what the remaining pages may still decode, shared by all pages of one call.
Result<void> extract_page(const Document& document, std::uint32_t number, ObjectId page,
                          std::string& text, std::uint64_t& budget) {
  EncodingMap encodings = page_encodings(document, page);
  auto bytes = document.get_page_content(page);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // Pages that share one large stream could otherwise make a small file take hours.
  if (bytes->size() > budget) {
    return std::unexpected(Error::limit(fmt::format(
        "its pages' content decodes to more than {} bytes, the budget for a file of this size; "
        "it ran out on page {}",
        document.decode_limit, number)));
  }
  // With a limit of 1000 bytes, a page of 600 leaves 400, and a following page of 500 is refused
  // before its content is parsed into operations.
  budget -= bytes->size();
  auto content = content::Content::decode(*bytes);
  if (!content) return std::unexpected(std::move(content).error());
  // Unreadable bytes and over-limit values are reported as warnings tied to the page, and
  // extraction goes on with the operations that could be decoded.
  if (content->skipped > 0) {
    document.diagnostics.add(
        diagnostics::Severity::kWarning, "pdfweave::document",
        fmt::format("{} bytes that start no token were skipped in the page's content",
                    content->skipped),
        page);
  }
  for (std::uint64_t values : content->over_limit) {
    document.diagnostics.add(diagnostics::Severity::kWarning, "pdfweave::document",
                             content::over_limit_text(values), page);
  }
  // The font selection starts unset for each page; text shown before the first Tf is decoded with
  // no encoding, which decode_text treats as StandardEncoding.
  std::optional<std::string> current;
  for (const content::Operation& op : content->operations) {
    // The operators handled below all have two characters, so this cheap length test passes over
    // the others before any comparison.
    if (op.operator_.size() != 2) continue;
    if (op.operator_ == "Tf") {
      if (op.operands.empty()) return std::unexpected(Error::syntax("missing font operand"));
      const Name* font = op.operands.front().if_name();
      if (font == nullptr) return std::unexpected(Error::type());
      auto it = encodings.find(font->bytes);
      // A font name the page's resources lack is not an error: the encoding becomes unset. A Tf
      // with a missing or non-name operand, by contrast, fails the page and with it the whole
      // call.
      current = it == encodings.end() ? std::nullopt : std::optional<std::string>(it->second);
    } else if (op.operator_ == "Tj" || op.operator_ == "TJ") {
      collect_text(text, current, op.operands);
    } else if (op.operator_ == "ET") {
      // The text is shared by all pages, so the check also sees a newline left by an earlier page,
      // and a text object that shows nothing adds no blank line after one.
      if (!text.ends_with('\n')) text += '\n';
    }
  }
  return {};
}

}  // namespace

// Encoding names are matched exactly, and the order of the tests matters only in that unset is
// handled first, since the later ones dereference the name.
std::string Document::decode_text(std::optional<std::string_view> encoding, BytesView bytes) {
  if (encoding) ZORV_INFO(kLogTarget, "{}", *encoding);
  if (!encoding || *encoding == "StandardEncoding") {
    return decode_table(encodings::standard_encoding(), bytes);
  }
  if (*encoding == "MacRomanEncoding") return decode_table(encodings::mac_roman_encoding(), bytes);
  if (*encoding == "MacExpertEncoding") {
    return decode_table(encodings::mac_expert_encoding(), bytes);
  }
  if (*encoding == "WinAnsiEncoding") return decode_table(encodings::win_ansi_encoding(), bytes);
  if (*encoding == "Identity-H") return "?Identity-H Unimplemented?";
  if (*encoding == "UniGB-UCS2-H" || *encoding == kUniGbUtf16) return decode_utf16_sniffing(bytes);
  // An encoding name not matched above is not refused; its bytes are read as UTF-8 with invalid
  // sequences replaced.
  return platform::text::to_utf8_lossy(bytes);
}

// Pages are extracted in the order the caller lists them, and a number listed twice is extracted,
// and charged to the budget, twice. The first failure, including an unknown page number, discards
// the text gathered so far.
Result<std::string> Document::extract_text(std::span<const std::uint32_t> page_numbers) const {
  PageMap pages = get_pages();
  std::string text;
  std::uint64_t budget = decode_limit;
  for (std::uint32_t number : page_numbers) {
    auto it = pages.find(number);
    if (it == pages.end()) return std::unexpected(Error::page_number_not_found(number));
    if (auto page = extract_page(*this, number, it->second, text, budget); !page) {
      return std::unexpected(std::move(page).error());
    }
  }
  return text;
}

}  // namespace pdfweave
