#pragma once
// Differences arrays of Encoding dictionaries, read apart from any font: what an array does to
// a 256-entry encoding table, and what it offers a font's ToUnicode map. Fonts that share one
// array read it once (the extraction keeps the parsed form) and apply it to their own table and
// map, which is cheap whatever the array's length.
//
// Thread-safety: plain values and pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdfglean/objects.hpp"

namespace pdfglean {

/// An encoding table's overrides: the code's new value, none where the table stays.
using TableOverrides = std::array<std::optional<uint16_t>, 256>;

struct ParsedDifferences {
  /// Per code, the value of the last known glyph name given to it.
  TableOverrides table{};
  /// Per code, what a ToUnicode map may gain there: the first known glyph name given to it
  /// (its place among the array's names, its name and value) and the place of the first
  /// unknown one.
  struct FirstNames {
    std::optional<std::size_t> known_at;
    std::string known_glyph;
    uint16_t known = 0;
    std::optional<std::size_t> unknown_at;
  };
  std::array<FirstNames, 256> first{};
  /// The distinct unknown glyph names in order, at most pdfweave::limits::kMaxDiagnostics
  /// (what the diagnostics of one document keep).
  std::vector<std::string> unknown_glyphs;
  /// Why the strict construction of a simple font refuses the array (an element that is
  /// neither an integer nor a name, a name past code 255); the lenient one skips them.
  std::optional<std::string> refusal;
};

/// A simple font's reading of a Differences array: references among the elements followed,
/// an integer sets the running code, a name takes the running code (known names by the glyph
/// list) and moves it on by one; past 255 it stays (the names after it are outside the table
/// too). Errors: a reference that does not resolve.
[[nodiscard]] Lookup<ParsedDifferences> parse_differences(const pdfweave::Document& doc,
                                                          const pdfweave::Array& diffs);

/// A Type 3 font's reading: elements as they stand (a reference is of the wrong kind), known
/// names only. Errors: an element that is neither an integer nor a name, a known name past
/// code 255.
[[nodiscard]] Lookup<TableOverrides> parse_type3_differences(const pdfweave::Array& diffs);

}  // namespace pdfglean
