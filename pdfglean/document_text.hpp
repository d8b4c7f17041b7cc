#pragma once
// What a text extraction gives for a whole document: its text, and the pages whose text is
// missing or cut short, each with the reason.
//
// Thread-safety: plain values.

#include <cstdint>
#include <string>
#include <vector>

namespace pdfglean {

/// A page whose content could not be read, or was cut at a ceiling: its text is missing or
/// only partly there.
struct PageFailure {
  /// The page's number (from 1).
  std::uint32_t page = 0;
  /// Why, for example "content stream 4 0 R cannot be decoded: unsupported filter /Crypt (its
  /// data is encrypted)".
  std::string reason;

  friend bool operator==(const PageFailure&, const PageFailure&) = default;
};

struct DocumentText {
  /// The text of every page, in page order (partial pages' as far as they were read).
  std::string text;
  /// The failed pages in page order; empty when every page gave all of its text.
  std::vector<PageFailure> failed_pages;
};

}  // namespace pdfglean
