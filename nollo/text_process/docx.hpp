#pragma once
// The DOCX extractor: reads "word/document.xml" of the word-processing package as XML events
// while it is decompressed, gathers paragraph text into sections that start at heading-styled
// paragraphs, takes the document title from a "Title"-styled paragraph and stores each
// section's chunks (the shared splitter at capacity 400). Headings are Word's nine levels
// ("Heading1" to "Heading9"), so the heading stack holds at most nine entries; a paragraph of
// any other style is body text. Titles and heading entries are bounded (heading_bounds.hpp).
//
// Paragraph text: the text of text runs, a line feed for each break (w:br, w:cr) and a tab for
// each tab (w:tab outside the tab-stop list w:tabs); field instructions (w:instrText) and
// deleted text (w:delText) are left out. A paragraph inside another (a text box) is kept once,
// in document order: the outer paragraph's text before it, the inner paragraph, then the rest.
//
// Thread-safety: runs on its caller's task; the splitter is only read.

#include <cstdint>
#include <string>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/content.hpp"
#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/xml_events.hpp"
#include "textcleave/text.hpp"

namespace nollo::text_process::docx {

/// Extracts the file with a given splitter and sink. Prints "Processing <path>". A failed
/// store is printed as "Error inserting content: " + the error and fails the extraction with
/// the error's message (the file keeps its status and is tried again by the next run).
/// Errors: the file cannot be opened (or is not a regular file), is no ZIP archive or lacks
/// "word/document.xml" (or decompresses past the size limits); the document's text is larger
/// than kMaxTextBytes; malformed XML; a failing sizer; the store's error.
[[nodiscard]] Result<void> process_docx(const std::string& path, std::int64_t file_id,
                                        const textcleave::text::TextSplitter& splitter,
                                        const ContentSink& sink);

/// The chunks of a "word/document.xml" read from `reader`, in production order.
[[nodiscard]] Result<std::vector<models::content::Content>> extract_chunks(
    xml::EventReader& reader, const std::string& file_name,
    const textcleave::text::TextSplitter& splitter);

/// The same over a document in memory.
[[nodiscard]] Result<std::vector<models::content::Content>> extract_chunks(
    std::string_view document_xml, const std::string& file_name,
    const textcleave::text::TextSplitter& splitter);

/// Reads events to the end of the current paragraph (or of the input) and returns its text:
/// text pieces joined without separators, where white-space-only text right after the start of a
/// text element or the end of a run is dropped; breaks and tabs as above. Paragraphs nested in
/// it add their text in place. Errors: the XML reader's.
[[nodiscard]] Result<std::string> extract_text(xml::EventReader& reader);

/// The digits of `value` read as an unsigned number; 0 without digits or on overflow.
[[nodiscard]] std::uint64_t extract_header_level(std::string_view value);

/// The heading level of a paragraph style: 1 to 9 for "Heading1" to "Heading9" (also written
/// with a space, "Heading 1"), Word's heading levels; 0 for any other value, which is no heading
/// ("Heading", "Heading10", "Heading0", "HeadingChar").
[[nodiscard]] std::uint64_t heading_style_level(std::string_view value);

/// Removes the last entry while the stack holds at least `level` entries.
void adjust_headers_hierarchy(std::vector<std::string>& headers, std::uint64_t level);

/// Splits the current section at capacity 400 into chunks appended to `contents` (or keeps it,
/// or drops it, by the section's relation to its headings) and resets it. The section's text is
/// moved out, never copied per chunk. Errors: only a failing sizer.
[[nodiscard]] Result<void> finalize_content_block(std::vector<models::content::Content>& contents,
                                                  models::content::Content& current,
                                                  DocumentChunks& document,
                                                  const std::string& file_name,
                                                  const textcleave::text::TextSplitter& splitter);

}  // namespace nollo::text_process::docx
