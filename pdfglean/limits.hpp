#pragma once
// Budgets of text extraction, relative to the input like the loader's (pdfweave/limits.hpp):
// a document may spend more the larger its file, and a page the more content it runs. Each
// says what running out of it becomes; none of them aborts.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pdfweave/limits.hpp"

namespace pdfglean::limits {

/// Form XObjects nested deeper than this are not run (a form that paints itself ends here).
inline constexpr int kMaxFormDepth = 32;

/// Graphics states that `q` keeps on its stack. Deeper ones are counted, so that their `Q`
/// restores nothing, but not stored.
inline constexpr std::size_t kMaxSavedStates = 4096;

/// Content operations one page may run: 1 Mi, and 16 for each byte of content it runs (its own
/// content streams, and each form once however often it is painted). Each paint of a form
/// counts its operations again; each element of a TJ array counts as one more, and so does
/// each value of an operation's operands where they are read (content run again from its
/// parsed form reads none). Past it the rest of the page is skipped and an error diagnostic
/// names the page.
inline constexpr std::uint64_t kPageOperations = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kPageOperationsPerByte = 16;

/// Bytes of text one page may produce, counted at every paint of a form (each glyph shown
/// takes the bytes of its text, at least one): 64 KiB, and 2 for each byte of content it runs
/// (its own content streams, and each form once however often it is painted). Shown once,
/// content gives less text than it has bytes; a form painted again and again gives its text
/// each time. Past it the rest of the page is skipped and an error diagnostic names the page.
inline constexpr std::uint64_t kPageTextBytes = std::uint64_t{64} << 10;
inline constexpr std::uint64_t kPageTextPerByte = 2;

/// Bytes of content one page may read (lex): its own content streams and every paint of a
/// form whose operations are not kept parsed: 64 MiB, and 16 for each byte of content it runs
/// (as for operations). A form kept parsed is read once, whatever its paints; painted again and
/// again while it is not, it is read each time. Past it the rest of the page is skipped and an
/// error diagnostic names the page.
inline constexpr std::uint64_t kPageReadBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kPageReadPerByte = 16;

/// Bytes of content one document may read, every page and paint counted: as many as it may
/// stream (document_stream_budget_for). Content that many pages share, read again for each
/// page, counts for each; space, comments and strings are what this bounds (operands are
/// counted with the operations). Past it the extraction fails.
constexpr std::uint64_t document_read_budget_for(std::uint64_t file_size);

/// The memory that content kept parsed may take (forms, and page content that several pages
/// show), estimated: 16 times the file, at least 16 MiB and at most 64 MiB. Content whose
/// operations take more is read again at each run, its bytes counted as it is read.
constexpr std::uint64_t parsed_content_budget_for(std::uint64_t file_size) {
  constexpr std::uint64_t kFloor = std::uint64_t{16} << 20, kCeiling = std::uint64_t{64} << 20;
  return std::clamp(file_size > kCeiling ? kCeiling : 16 * file_size, kFloor, kCeiling);
}

/// Bytes of text one document may produce, every page and paint counted: half the decode
/// limit of its file, as for operations. Past it the extraction fails.
constexpr std::uint64_t document_text_budget_for(std::uint64_t file_size) {
  return pdfweave::limits::decode_limit_for(file_size) / 2;
}

/// Content operations one document may run, the forms that pages paint included: half the
/// decode limit of its file (32 per byte, at least 4 Mi, at most 512 Mi). Past it the
/// extraction fails.
constexpr std::uint64_t document_operation_budget_for(std::uint64_t file_size) {
  return pdfweave::limits::decode_limit_for(file_size) / 2;
}

/// Bytes one extraction may decode from the document's streams, each decoding counted: twice
/// the decode limit of one stream. Past it the extraction fails.
constexpr std::uint64_t document_decode_budget_for(std::uint64_t file_size) {
  return 2 * pdfweave::limits::decode_limit_for(file_size);
}

/// Bytes of page content that one extraction may stream (decode as it reads, once for each
/// page that shows the content): 32 times the decode limit of one stream. Large content that
/// many pages share is decoded again for each rather than held; this bounds the time that
/// costs (about a second of inflating). Past it the extraction fails.
constexpr std::uint64_t document_stream_budget_for(std::uint64_t file_size) {
  return 32 * pdfweave::limits::decode_limit_for(file_size);
}

constexpr std::uint64_t document_read_budget_for(std::uint64_t file_size) {
  return document_stream_budget_for(file_size);
}

/// Shared page content of at most this many decoded bytes is kept for the next page that
/// shows it; larger content is streamed again.
inline constexpr std::uint64_t kSharedContentKeptBytes = std::uint64_t{4} << 20;

/// Page content is read in pieces of this many decoded bytes.
inline constexpr std::size_t kContentPieceBytes = std::size_t{256} << 10;

/// Decoded streams kept for reuse, so that content shared by pages or painted again as a form
/// is decoded once. Less used streams are dropped past it (and decoded again when needed).
inline constexpr std::uint64_t kStreamCacheBytes = std::uint64_t{64} << 20;

/// Decoded bytes read of one ToUnicode map or embedded CMap: 8 MiB, past the largest map of
/// every code a font can show (65,536 two-byte codes, each to a few characters, take about
/// 2 MB). Past it the rest of the map is not read, and a warning diagnostic names it.
inline constexpr std::uint64_t kMaxCMapBytes = std::uint64_t{8} << 20;

/// Decoded bytes read of one embedded font program, for its built-in encoding: 2 MiB. A Type 1
/// program states its encoding in the clear text at its start, and the compact (CFF) program of
/// a simple font holds at most 256 glyphs. Past it the rest is not read (the encoding is read
/// from what came before), and a warning diagnostic names it.
inline constexpr std::uint64_t kMaxFontProgramBytes = std::uint64_t{2} << 20;

/// Codes that the ToUnicode maps of one document may hold together: one per byte of the file,
/// at least 256 Ki (a range of a map stands for up to 256 codes). A map past it is refused, and
/// its font decodes through its encoding.
constexpr std::uint64_t unicode_code_budget_for(std::uint64_t file_size) {
  return std::max<std::uint64_t>(file_size, std::uint64_t{1} << 18);
}

}  // namespace pdfglean::limits
