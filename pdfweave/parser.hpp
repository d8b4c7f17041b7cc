#pragma once
// The PDF syntax parser: direct objects, indirect objects with their streams, cross-reference
// sections with their trailers, the startxref block and the file header. It works on views of
// one buffer and copies only the bytes that become object payloads.
//
// Thread-safety: stateless functions; a ParseContext belongs to one load.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdfweave/diagnostics.hpp"
#include "pdfweave/error.hpp"
#include "pdfweave/limits.hpp"
#include "pdfweave/object.hpp"
#include "pdfweave/xref.hpp"

namespace pdfweave::parser {

/// What one load may still spend; every count shrinks as it is used.
struct LoadBudget {
  /// The pools whose exhaustion fails the whole document.
  enum class Pool : std::uint8_t { kCopyBytes, kValues };

  /// The size of the file the budget is for.
  std::uint64_t file_size = 0;
  /// Stream content bytes copied out of the file.
  std::uint64_t copy_bytes = UINT64_MAX;
  /// Cross-reference entries read from all sections.
  std::uint64_t xref_entries = UINT64_MAX;
  /// Bytes decoded from cross-reference and object streams.
  std::uint64_t decoded_bytes = UINT64_MAX;
  /// The most bytes one stream may decode to.
  std::uint64_t stream_limit = limits::kDefaultDecodeLimit;
  /// Values parsed from directly stored objects and object-stream members.
  std::uint64_t values = UINT64_MAX;
  /// Why the document fails to load: the text of the first budget that ran out, if any.
  std::optional<std::string> exceeded;

  /// The budget of loading a file of `file_size` bytes.
  static LoadBudget for_file(std::uint64_t file_size);
  /// Takes `n` from `pool`; false (and nothing taken) when it does not hold that much.
  static bool take(std::uint64_t& pool, std::uint64_t n);
  /// `take`, failing the document (`fail`) when the pool runs out.
  bool spend(std::uint64_t& pool, std::uint64_t n, Pool which);
  /// Fails the document with `text` unless an earlier budget failed it already.
  void fail(std::string text);
  /// The text of the error that an exhausted pool gives the document.
  std::string describe(Pool which) const;
  /// The limit for decoding the next stream.
  std::uint64_t decode_limit() const { return std::min(stream_limit, decoded_bytes); }
};

/// What the parser sees of the loading state: the whole file, the cross-reference table known so
/// far (needed for stream lengths given by reference), the budget and where damage is recorded.
/// The file view and the table must outlive the context.
struct ParseContext {
  BytesView file;
  const xref::Xref* table = nullptr;
  LoadBudget budget;
  /// Streams whose referenced lengths are being resolved (guards against loops).
  std::vector<ObjectId> resolving;
  /// Where damage that does not stop the load is recorded (may be null).
  diagnostics::Diagnostics* diagnostics = nullptr;
  /// The last search for "endstream" (offsets in `file`): from where it ran and where it found
  /// the keyword (none: nowhere after). Streams whose Length is wrong search from their data
  /// on; remembering the answer keeps many such streams from scanning the file again each.
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> endstream_search{};
};

/// Where a stream's data ends, from the bytes after the end of line that follows "stream".
struct StreamData {
  /// The data.
  BytesView data;
  /// Bytes of `from` up to and including "endstream".
  std::size_t consumed = 0;
  /// True when `length` did not end at "endstream" and the data was found by searching.
  bool searched = false;
};

/// The data of a stream that starts at `from` (a view into `context.file`), `length` bytes
/// long when that is followed by optional white space and "endstream". Otherwise (a wrong or
/// unknown length) the data runs to the next "endstream", without the end of line before it.
/// None when there is no "endstream" after `from`.
std::optional<StreamData> stream_data(ParseContext& context, BytesView from,
                                      std::optional<std::uint64_t> length);

/// The version text after "%PDF-" (the line must end and be valid UTF-8), or none.
std::optional<std::string> header(BytesView file);

/// One direct object and the rest of the input after it and after any space that follows.
/// `depth` counts the arrays and dictionaries around it (deeper than kMaxNesting fails).
/// `values`, when given, is a budget of values that the parse takes from (one per object,
/// array element and dictionary value); the parse fails when it runs out.
std::optional<std::pair<Object, BytesView>> _direct_object(BytesView input, std::size_t depth = 0,
                                                           std::uint64_t* values = nullptr);

/// One object without the space after it; advances `input` on success. Used for content-stream
/// operands, where references are not recognised at the top level when `allow_reference` is
/// false. `values` as for `_direct_object`.
std::optional<Object> object_value(BytesView& input, std::size_t depth, bool allow_reference,
                                   std::uint64_t* values = nullptr);

/// The indirect object at `offset` of the whole file. When `expected` is given the parsed id
/// must equal it. Errors: `Parse` (with `offset`), `ObjectIdMismatch`.
[[nodiscard]] Result<std::pair<ObjectId, Object>> indirect_object(ParseContext& context,
                                                                  std::uint64_t offset,
                                                                  std::optional<ObjectId> expected);
/// The same on `input`, the bytes from `offset` on.
[[nodiscard]] Result<std::pair<ObjectId, Object>> _indirect_object(
    ParseContext& context, BytesView input, std::uint64_t offset, std::optional<ObjectId> expected);

/// The cross-reference section at `offset` (a table with its trailer, or a cross-reference
/// stream). Errors: `Trailer` when neither form parses or Size is missing, `Xref` with `Parse`
/// for an indirect object that is not a stream, the stream decoding's errors.
/// Requires: offset <= context.file.size().
[[nodiscard]] Result<std::pair<xref::Xref, Dictionary>> xref_and_trailer(ParseContext& context,
                                                                         std::uint64_t offset);

/// The value of a "startxref" block (keyword, end of line, integer, end of line, "%%EOF").
std::optional<std::int64_t> xref_start(BytesView input);

}  // namespace pdfweave::parser
