#pragma once
// The text one document (a DOCX, an EPUB book, an HTML page, a Markdown file) may hold. A small
// package can decompress to hundreds of megabytes of text in one run, a sparse file can read as
// hundreds of megabytes, and the extractors hold a document's text and chunks until they are
// stored: a document with more text than the limit is refused instead, with the limit as its
// reason. The XML readers count the texts as they read them (entities not yet expanded, which
// never makes a text much longer) and DOCX's attribute values as well; the Markdown extractor
// counts the text its sections gather. The limit sits beside the archive's (archive.hpp), the
// Markdown file's (markdown.hpp) and the page's (nollo/ingest/html.hpp).
//
// Thread-safety: take may be called from several threads at once (the passes of one book).

#include <atomic>
#include <cstdint>

#include "nollo/error.hpp"

namespace nollo::text_process {

/// Largest text of one document, in bytes.
inline constexpr std::uint64_t kMaxTextBytes = 64ull << 20;

class TextBudget {
 public:
  explicit TextBudget(std::uint64_t limit = kMaxTextBytes) : limit_(limit) {}

  /// Counts `bytes` more text; false once the document's texts together exceed the limit.
  [[nodiscard]] bool take(std::uint64_t bytes) {
    return used_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= limit_;
  }
  /// The refusal: "the document's text is larger than the limit of <limit> bytes".
  [[nodiscard]] Error error() const;

 private:
  std::atomic<std::uint64_t> used_{0};
  std::uint64_t limit_ = kMaxTextBytes;
};

}  // namespace nollo::text_process
