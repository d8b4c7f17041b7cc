#pragma once
// The PDF text pipeline ("application/pdf"): the document's plain text (from pdfglean, or page
// by page from pdfweave when that fails), cut into blocks along the outline, each block cleaned
// and its sentences grouped into chunks of at most 125 words, stored as content rows.
//
// Thread-safety: runs on its caller's task; chunk hashes are computed on the TBB pool.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/content.hpp"
#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/common.hpp"
#include "pdfweave/toc.hpp"

namespace nollo::text_process::pdf {

/// Sets a file's status; the production form updates the catalogue's files row.
using StatusSink = std::function<void(std::int64_t id, std::string_view status)>;

/// Extracts the file and stores its chunks through `sink`. The file is read and loaded once:
/// the page list, the outline, the text extraction and the page-by-page fallback all read
/// that one document.
/// Errors: the file cannot be read or loaded as PDF (the loader's error); no text could be
/// extracted ("Failed to extract text from PDF: " + the reason; a file that holds more than a
/// budget of the text extraction allows for its size is refused with that budget and the page
/// where it ran out, "its pages' content decodes to more than N bytes, the budget for a file of
/// this size; it ran out on page 65"), in which case `status` sets the file's row to
/// "ContentWriteFailed"; `sink` fails to store the chunks (logged, and its
/// message is the error; the row keeps the status the store left).
/// The PDF libraries' diagnostics are reported here, each distinct one once with its repeat
/// count: the text extraction's diagnostic lines on standard output, damage of the file (with
/// its object and offset) to the log under the libraries' targets.
/// Pages can fail while others give text (their content cannot be decoded, or was cut at its
/// ceiling): that text is stored, and then the error is "Failed to extract text from PDF:
/// page 3: <why>; page 7: <why>" (the first ten pages, then how many more).
[[nodiscard]] Result<void> process_pdf(const std::string& path, std::int64_t id, const ContentSink& sink,
                                       const StatusSink& status);

/// One stretch of the full text: its outline title, heading path and raw text.
struct Block {
  std::string title;
  std::vector<std::string> header;
  std::string text;
};

/// The blocks of `full_text` along `toc` (document order); without entries one block titled
/// `file_name` headed ["Preface"]. Blocks that yield nothing are still listed. Each block ends
/// where the next entry's title first occurs after its start; titles are searched in time
/// linear in the text and the title. Heading entries are bounded as in finalize_content_block
/// (the block's own title is kept whole).
std::vector<Block> blocks_of(std::string_view full_text,
                             const std::vector<pdfweave::toc::TocType>& toc,
                             const std::string& file_name);

/// The chunk texts of a cleaned block: its UAX #29 sentences that hold a letter or digit,
/// grouped while they fit in 125 words; a longer sentence is cut into pieces of 62 words.
std::vector<std::string> chunk_texts(std::string_view cleaned);

/// Appends the block's chunk records (cleaned with preprocess_text, hashed, numbered on from
/// `document`'s next number) to `chunks`. A block whose text is empty or equals its title or a
/// heading yields nothing. Each record carries the title and at most kMaxHeadingDepth heading
/// entries, each cut by bounded_heading, and then fitted to the document's heading budget
/// (heading_bounds.hpp).
void finalize_content_block(std::vector<models::content::Content>& chunks, const Block& block,
                            DocumentChunks& document, const std::string& file_name);

}  // namespace nollo::text_process::pdf
