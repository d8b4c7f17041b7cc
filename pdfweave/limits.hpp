#pragma once
// Hard limits that keep hostile files from crashing the library, hanging it or exhausting memory.
// Each limit turns into a parse failure, an error or a truncated result where it is checked.
// Budgets are relative to the input: a larger file may spend more, a small one little.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pdfweave::limits {

/// Files larger than this are refused before they are read: the cross-reference offsets a
/// document keeps are 32-bit, so nothing past it could be addressed.
inline constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFFull;

/// Arrays and dictionaries nested deeper than this do not parse (objects and content operands).
inline constexpr std::size_t kMaxNesting = 256;

/// References followed by one dereference before it fails with `ReferenceLimit`.
inline constexpr std::size_t kMaxReferenceHops = 128;

/// Stream lengths given by reference are resolved through at most this many nested streams.
inline constexpr std::size_t kMaxLengthChain = 32;

/// Outline items (through "First") and name-tree nodes (through "Kids") nested deeper than this
/// are not read.
inline constexpr std::size_t kMaxTreeDepth = 256;

/// Values (objects, array elements, dictionary values) in the operands of one content
/// operation. A longer operation is skipped with a diagnostic: its values are counted up to its
/// operator, not kept, and reading goes on with the next operation.
inline constexpr std::size_t kMaxOperationValues = std::size_t{1} << 18;

/// Decoded size of one stream when no document gives a limit.
inline constexpr std::uint64_t kDefaultDecodeLimit = std::uint64_t{256} << 20;

/// The most bytes one stream of a file of `file_size` bytes may decode to: 64 times the file,
/// at least 8 MiB and at most 1 GiB. Output past it is cut off like that of a damaged stream.
constexpr std::uint64_t decode_limit_for(std::uint64_t file_size) {
  constexpr std::uint64_t kFloor = std::uint64_t{8} << 20;
  constexpr std::uint64_t kCeiling = std::uint64_t{1} << 30;
  std::uint64_t scaled = file_size > kCeiling / 64 ? kCeiling : file_size * 64;
  return std::clamp(scaled, kFloor, kCeiling);
}

/// Decoded content bytes of one page, its content streams together: 256 MiB, far above what
/// any real page holds, and never more than the decode limit of one stream (decode_limit_for).
/// Past it the rest of the page's content is cut, and the page counts as failed.
inline constexpr std::uint64_t kMaxPageContentBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t page_content_limit_for(std::uint64_t decode_limit) {
  return std::min(decode_limit, kMaxPageContentBytes);
}

/// Bytes of stream content that loading may copy out of a file of `file_size` bytes in total.
/// Well-formed streams do not overlap, so their contents add up to less than the file.
/// Past it the document fails to load.
constexpr std::uint64_t copy_budget_for(std::uint64_t file_size) {
  return 2 * file_size + (std::uint64_t{64} << 10);
}

/// Cross-reference entries that loading reads from all sections of a file together: one per
/// byte of the file, at least 64 Ki. Each entry names an object the file holds, which takes
/// bytes of its own (a table's line takes 20); an entry costs memory, so a compressed stream
/// that lists more is worth no more. Past it the section is unusable, and the table is rebuilt
/// by scanning the file for its objects.
constexpr std::uint64_t xref_entry_budget_for(std::uint64_t file_size) {
  return std::max<std::uint64_t>(file_size, std::uint64_t{1} << 16);
}

/// Values (objects, array elements, dictionary values) that loading may parse from a file of
/// `file_size` bytes, directly stored objects and object-stream members together: 8 per byte,
/// at least 1 Mi. Well-formed files hold about one value per byte of the file, object streams
/// included. Past it the document fails to load.
constexpr std::uint64_t parsed_value_budget_for(std::uint64_t file_size) {
  return std::max<std::uint64_t>(8 * file_size, std::uint64_t{1} << 20);
}

/// Bytes that parsing the members of one object stream may read: twice its decoded size and
/// 4 KiB. Members of a well-formed object stream do not overlap, so they read each byte once;
/// members that all point at one large object would read it again for each. Past it the
/// document fails to load.
constexpr std::uint64_t member_read_budget_for(std::uint64_t decoded_size) {
  return 2 * decoded_size + (std::uint64_t{4} << 10);
}

/// Distinct diagnostics one document keeps; later ones are only counted.
inline constexpr std::size_t kMaxDiagnostics = 100;

/// Bytes of one diagnostic's text; a longer text is cut.
inline constexpr std::size_t kMaxDiagnosticText = 4096;

}  // namespace pdfweave::limits
