#pragma once
// Loading: turns the bytes of a PDF file into a Document. Strict about the file's skeleton
// (header, startxref, the newest cross-reference section), lenient about single objects (a
// broken object is logged and left out). Never decrypts.
//
// Log lines (target "pdfweave::reader"): a warning when the trailer's Size is corrected, an
// error for each object that fails to load.
//
// Thread-safety: one Reader per load; independent loads may run on different threads.

#include <cstddef>
#include <optional>

#include "pdfweave/document.hpp"

namespace pdfweave::reader {

class Reader {
 public:
  /// `buffer` holds the whole file and must stay alive until `read` returns.
  explicit Reader(BytesView buffer) : buffer_(buffer) {}

  /// Builds the document. Errors: `Header`; `Xref` with `Start`, `PrevStart`, `StreamStart` or
  /// `Parse`; `Trailer`; `IO` from a cross-reference stream that ends early.
  [[nodiscard]] Result<Document> read();

  /// The position of the last occurrence of `pattern` that starts at or after `start`.
  static std::optional<std::size_t> search_substring(BytesView buffer, BytesView pattern,
                                                     std::size_t start);

 private:
  BytesView buffer_;
  Document document_;
};

}  // namespace pdfweave::reader
