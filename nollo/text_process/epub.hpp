#pragma once
// The EPUB extractor (also given "text/html" files): reads every XML/HTML/XHTML document of the
// book's ZIP archive while it is decompressed, in parallel on the data-parallel pool, with a
// lenient XML reader. Each section of a document's body (the text from a heading to the next
// one, the contents of style and script elements left out) is a block under its own path of
// headings, its text cleaned and cut into chunks of at most 300 cl100k tokens; a heading that
// no text follows before it leaves the path is kept as a chunk of its own words under it, so
// every heading's words are stored. Headings are the two-letter elements that begin with "h"
// ("h1" to "h9"), but not "hr": a rule is a thematic break and captures no text. Titles and
// heading entries are bounded (heading_bounds.hpp). All chunks of the book are stored in one call,
// in document order. Nothing is written to disk: no temporary folder exists, even for a moment.
//
// Thread-safety: runs on its caller's task; the passes of one book share only the encoder (read
// only); each pass reads through its own archive handle.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/content.hpp"
#include "nollo/text_process/archive.hpp"
#include "nollo/text_process/char_refs.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "nollo/text_process/lenient_xml.hpp"
#include "platform/tokenizers/cl100k.hpp"

namespace nollo::text_process::epub {

/// Extracts the book and stores its chunks with `sink`. Prints "epub_path: " + the quoted path,
/// "Inserting <path> files" and "<path> files processed". A failed store is printed as
/// "Error inserting content: " + the error, logged, and fails the extraction with the error's
/// message (the file keeps its status and is tried again by the next run). A book whose texts
/// could all not be decoded (bytes that are not UTF-8) has its
/// file marked "ContentWriteFailed" through `status` and fails with "No text could be decoded";
/// a book with no text at all stores no chunk and succeeds.
/// Errors: not a regular file, not a ZIP archive, an unreadable or oversized entry, texts larger
/// together than kMaxTextBytes, nothing decodable, the store's; "Failed to process EPUB files in
/// parallel: " and what failed ("out of memory while reading the book's documents" when the
/// passes ran out of memory).
[[nodiscard]] Result<void> process_epub(const std::string& path, std::int64_t file_id,
                                        const ContentSink& sink, const StatusSink& status);

/// The archive's entries whose lower-cased extension is "xml", "html" or "xhtml", in archive
/// order; names that are absolute or hold ".." are skipped, and of entries naming the same
/// file only the last counts (as unpacking would leave it).
[[nodiscard]] Result<std::vector<std::uint64_t>> collect_specific_files(archive::Archive& book);

/// What one document's pass produced.
struct DocumentResult {
  std::vector<models::content::Content> chunks;  // then the left-over block, if any
  std::size_t undecodable_texts = 0;             // texts dropped because they were not UTF-8
};

/// One document's pass. Never fails: malformations are skipped. Character references are
/// expanded as `names` says; a book's document (kXml) whose DOCTYPE declares HTML's entities
/// (char_refs::declares_html_entities) knows them too. References it does not know stay as
/// written. The chunks' headings are fitted to `shared_budget` when given (the budget of the
/// whole book, shared by its passes), else to the document's own.
[[nodiscard]] DocumentResult process_document(lenient_xml::Reader& reader,
                                              const platform::tokenizers::Cl100k& encoder,
                                              char_refs::Names names = char_refs::Names::kXml,
                                              HeadingBudget* shared_budget = nullptr);
/// The same over a document in memory.
[[nodiscard]] DocumentResult process_document(std::string_view document,
                                              const platform::tokenizers::Cl100k& encoder,
                                              char_refs::Names names = char_refs::Names::kXml);

/// Removes the "zorv-epub-*" folders that earlier versions unpacked books into and left behind
/// when they were killed: those in the folder for temporary files that belong to this user and
/// have not changed for ten minutes (a younger one may be in use by an earlier version still
/// running). Returns how many it removed; a folder that cannot be removed is logged and left.
std::size_t sweep_stale_temp_folders();

}  // namespace nollo::text_process::epub
