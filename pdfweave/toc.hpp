#pragma once
// The flat table of contents made from a document's outline.
//
// Thread-safety: plain values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pdfweave::toc {

struct TocType {
  /// 1 for a top-level item, one more per nesting step.
  std::size_t level = 0;
  std::string title;
  /// Page number from 1, as in `Document::get_pages`.
  std::uint32_t page = 0;

  /// TocType { level: 1, title: "Intro", page: 3 }
  std::string debug_string() const;
  friend bool operator==(const TocType&, const TocType&) = default;
};

struct Toc {
  std::vector<TocType> entries;
  /// Outline items left out because their titles cannot be decoded.
  std::vector<std::string> errors;
};

/// [TocType { ... }, TocType { ... }]
std::string debug_string(std::span<const TocType> entries);

}  // namespace pdfweave::toc
