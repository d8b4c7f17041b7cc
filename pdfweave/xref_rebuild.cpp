/*
 * Recovers object locations and trailer data by searching the raw bytes, without relying on any
 * stored offset. Each "obj" keyword found is checked by reading backwards over the generation and
 * object number, and accepted headers go into the table in file order. Trailers are gathered by a
 * separate forward scan that parses the dictionary after each keyword.
 */
#include "pdfweave/xref_rebuild.hpp"

#include "pdfweave/lexer.hpp"
#include "pdfweave/parser.hpp"

namespace pdfweave::xref_rebuild {
namespace {

bool is_regular(unsigned char c) { return !lexer::is_white(c) && !lexer::is_delimiter(c); }

// The digits that end just before `end` (none when there are none or too many).
std::optional<std::pair<std::uint64_t, std::size_t>> digits_before(BytesView file,
                                                                   std::size_t end) {
  std::size_t start = end;
  while (start > 0 && lexer::is_digit(static_cast<unsigned char>(file[start - 1]))) --start;
  // Ten digits are enough for the largest 32-bit number, 4294967295, and keep the sum below far
  // from overflowing 64 bits; callers apply their own tighter range.
  if (start == end || end - start > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < end; ++i) value = value * 10 + (file[i] - '0');
  return std::make_pair(value, start);
}

std::size_t skip_white_back(BytesView file, std::size_t end) {
  while (end > 0 && lexer::is_white(static_cast<unsigned char>(file[end - 1]))) --end;
  return end;
}

// The header that "obj" at `at` ends: its id and the offset of its number.
std::optional<std::pair<ObjectId, std::size_t>> header_before(BytesView file, std::size_t at) {
  // Reads right to left: for "12 0 obj" the keyword is at 5, the generation 0 starts at 3, and the
  // number 12 starts at 0, which is the offset returned.
  std::size_t gen_end = skip_white_back(file, at);
  if (gen_end == at) return std::nullopt;  // "12 0obj" is not a header
  auto generation = digits_before(file, gen_end);
  if (!generation || generation->first > 0xFFFF) return std::nullopt;
  std::size_t num_end = skip_white_back(file, generation->second);
  if (num_end == generation->second) return std::nullopt;
  auto number = digits_before(file, num_end);
  if (!number || number->first > 0xFFFFFFFFu) return std::nullopt;
  std::size_t start = number->second;
  // The number must begin a token, so "x12 0 obj" is refused while a preceding delimiter or white
  // space is accepted.
  if (start > 0 && is_regular(static_cast<unsigned char>(file[start - 1]))) return std::nullopt;
  return std::make_pair(ObjectId{static_cast<std::uint32_t>(number->first),
                                 static_cast<std::uint16_t>(generation->first)},
                        start);
}

}  // namespace

xref::Xref scan_objects(BytesView file) {
  xref::Xref table;
  for (std::size_t at = file.find("obj"); at != BytesView::npos; at = file.find("obj", at + 3)) {
    std::size_t after = at + 3;
    // Rejects longer words such as "object" but lets "obj<<" through. The "obj" inside "endobj"
    // passes this test and is refused by header_before, as no white space precedes it.
    if (after < file.size() && is_regular(static_cast<unsigned char>(file[after]))) continue;
    auto header = header_before(file, at);
    if (!header || header->second > 0xFFFFFFFFu) continue;
    table.insert(header->first.number, xref::Normal{static_cast<std::uint32_t>(header->second),
                                                    header->first.generation});
  }
  table.size = table.entries.empty() ? 1 : table.max_id() + 1;
  return table;
}

std::optional<Dictionary> scan_trailer(BytesView file) {
  std::optional<Dictionary> merged;
  for (std::size_t at = file.find("trailer"); at != BytesView::npos;
       at = file.find("trailer", at + 7)) {
    BytesView rest = file.substr(at + 7);
    lexer::space(rest);
    auto parsed = parser::_direct_object(rest);
    const Dictionary* dict = parsed ? parsed->first.if_dict() : nullptr;
    // An unparsable or non-dictionary trailer is skipped, and the search continues after its
    // keyword.
    if (dict == nullptr) continue;
    if (!merged) merged.emplace();
    // Merging is per key, so a Root given only in an earlier trailer survives a later one that
    // lacks it.
    for (const auto& [key, value] : *dict) merged->set(key, value);
  }
  if (!merged || !merged->has("Root")) return std::nullopt;
  // Both keys hold offsets of other cross-reference sections, which the scanned table takes the
  // place of.
  merged->remove("Prev");
  merged->remove("XRefStm");
  return merged;
}

}  // namespace pdfweave::xref_rebuild
