#pragma once
// A stream's decoded bytes read a piece at a time: a reader of content that is large (a page's
// content of many megabytes, shared by many pages) holds one piece, not the whole stream.
// Streams filtered by FlateDecode alone are inflated as they are read; streams without filters
// are served from their stored bytes; every other chain is decoded whole when opened.
//
// Thread-safety: one reader belongs to one thread. Borrows the stream, which must outlive it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pdfweave/object.hpp"

namespace pdfweave {

class StreamReader {
 public:
  /// A reader of `stream`'s decoded bytes, at most `limit` of them (past it the output stops
  /// with a warning, as for damaged data). Errors: those of `Stream::decode` for a chain decoded
  /// whole (image data, unsupported filters, a broken predictor).
  [[nodiscard]] static Result<std::unique_ptr<StreamReader>> open(const Stream& stream,
                                                                  std::uint64_t limit);
  virtual ~StreamReader() = default;

  /// Appends up to `max` more decoded bytes to `out`; false when none are left.
  virtual bool read(std::string& out, std::size_t max) = 0;
  /// The decoders' complaint about damaged data (or the limit), once reading met it.
  virtual std::optional<std::string> warning() const = 0;
};

}  // namespace pdfweave
