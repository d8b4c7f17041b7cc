/*
 * Reads a Differences array in two ways that share the running-code idea but not the error policy.
 * The simple-font reading follows references and notes the first refusal while it goes on, leaving
 * strictness to the caller; the Type 3 reading stops at the first error.
 */
#include "pdfglean/differences.hpp"

#include <unordered_set>

#include "pdfglean/glyphnames.hpp"
#include "pdfglean/text_string.hpp"
#include "pdfweave/limits.hpp"

namespace pdfglean {

using pdfweave::Object;

Lookup<ParsedDifferences> parse_differences(const pdfweave::Document& doc,
                                            const pdfweave::Array& diffs) {
  ParsedDifferences out;
  std::unordered_set<std::string> unknown;
  int64_t code = 0;
  std::size_t place = 0;  // of the name among the array's names
  for (const Object& raw : diffs) {
    auto e = follow(doc, raw);
    if (!e) return std::unexpected(e.error());
    if (const int64_t* i = (*e)->if_integer()) {
      code = *i;
      continue;
    }
    const pdfweave::Name* n = (*e)->if_name();
    if (n == nullptr) {
      if (!out.refusal) out.refusal = "wrong type in Differences";
      continue;
    }
    if (code < 0 || code > 255) {
      if (!out.refusal) out.refusal = "Differences code beyond the table";
      // Past the table no name comes back into it: the count stops (a file's code may be the
      // largest integer).
      if (code < 0) ++code;
      continue;
    }
    std::string glyph = pdf_to_utf8(n->bytes);
    auto& first = out.first[static_cast<std::size_t>(code)];
    if (auto u = glyphnames::name_to_unicode(glyph)) {
      // The table takes the last known name, `first` keeps the earliest: 65 /A 65 /B leaves 0x42
      // in the table and 0x41 as first known.
      out.table[static_cast<std::size_t>(code)] = *u;
      if (!first.known_at) {
        first.known_at = place;
        first.known = *u;
        first.known_glyph = std::move(glyph);
      }
    } else {
      if (!first.unknown_at) first.unknown_at = place;
      // The size test comes before the insert, so the set stops growing too once the list is full.
      if (out.unknown_glyphs.size() < pdfweave::limits::kMaxDiagnostics &&
          unknown.insert(glyph).second) {
        out.unknown_glyphs.push_back(std::move(glyph));
      }
    }
    ++code;
    // Unknown names take a place as well, which lets known_at and unknown_at be compared.
    ++place;
  }
  return out;
}

Lookup<TableOverrides> parse_type3_differences(const pdfweave::Array& diffs) {
  TableOverrides out{};
  int64_t code = 0;
  for (const Object& e : diffs) {
    if (const int64_t* i = e.if_integer()) {
      code = *i;
    } else if (const pdfweave::Name* n = e.if_name()) {
      if (auto u = glyphnames::name_to_unicode(pdf_to_utf8(n->bytes))) {
        // Tested only for known names: an unknown one past the table is skipped without an error,
        // though inside it still moves the code on.
        if (code < 0 || code > 255)
          return std::unexpected(std::string("Differences code beyond the table"));
        out[static_cast<std::size_t>(code)] = *u;
      }
      if (code <= 255) ++code;  // past the table the count stops, as in parse_differences
    } else {
      return std::unexpected(std::string("wrong type in Differences"));
    }
  }
  return out;
}

}  // namespace pdfglean
