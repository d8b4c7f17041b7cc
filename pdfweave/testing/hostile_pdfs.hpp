#pragma once
// Small PDF files that a careless loader or text extractor turns into gigabytes or hours, for
// tests, the hostile-input benchmark and fuzz seeds. Each is written by the one test writer;
// the parameters scale the attack (the defaults are the full-sized cases).
//
// Thread-safety: pure functions.

#include <string>
#include <vector>

namespace pdfweave::testing::hostile {

/// An object stream whose `members` all point at the same array of `elements` zeros.
std::string objstm_shared_array(int members = 20000, int elements = 20000);
/// Object streams of `arrays` distinct arrays of `elements` zeros each: no overlap, just more
/// values than a file of its size can hold.
std::string objstm_many_values(int arrays = 40, int elements = 100000);
/// A page that selects an ICC colour space of `profile_bytes` and nests `depth` saved states.
std::string icc_nested_q(int profile_bytes = 1 << 20, int depth = 1000);
/// `pages` pages of one content stream that shows "Before the forms", paints form XObjects
/// that each paint the next `fan` times, `depth` levels deep, and shows "After the forms".
std::string form_fanout(int depth = 9, int fan = 10, int pages = 1);
/// `pages` pages sharing one content stream: the text "Shared content", then `megabytes` of
/// spaces (deflated).
std::string shared_content_bomb(int pages = 20, int megabytes = 256);
/// `pages` pages, each with a content stream of its own: the text "Bomb N", then `megabytes`
/// of spaces (deflated).
std::string distinct_content_bombs(int pages = 4, int megabytes = 64);
/// A composite font whose CMap has `ranges` code-space ranges; each of `pages` pages shows
/// `codes` two-byte codes that only the last range covers, each mapped to "A".
std::string cid_codespace(int ranges = 40000, int codes = 20000, int pages = 20);
/// A font whose large ToUnicode map lacks the space, on a page that shows "A", `spaces`
/// spaces and "A".
std::string missing_chars(int spaces = 2300);
/// A ToUnicode map of `ranges` ranges of 256 codes each, for a page showing "Hello".
std::string tounicode_expansion(int ranges = 40000);
/// `pages` pages of one line each ("Line N of the document.") in Helvetica without widths,
/// whose encoding dictionary adds the unknown glyph name "notaglyph" at code 200.
std::string one_line_pages(int pages = 20000);

/// `pages` pages that each show "Before the paints", paint one form holding `form_bytes` of
/// text in one string `paints` times at one place, and show "After the paints"; then a page
/// that shows "A page of plain text".
std::string form_painted_many_times(int paints = 1000, int form_bytes = 64 << 10, int pages = 1);
/// A page whose deflated content shows "Before the cut", holds `megabytes` of spaces and shows
/// "After the cut"; then a page that shows "A page of plain text".
std::string content_past_the_ceiling(int megabytes = 64);
/// A page whose deflated content shows "Before the string", then opens a string that
/// `megabytes` of letters never close; then a page that shows "A page of plain text".
std::string unended_string(int megabytes = 64);
/// A page whose content stream names the filter `filter` (shown text inside), then a page
/// that shows "A page of plain text".
std::string unsupported_filter_page(const std::string& filter = "Crypt");
/// A plain document of about `bytes` bytes (at least one page): pages of lines of ordinary
/// text, stored without filters. The twin of a hostile file of that size.
std::string plain_text_document(std::size_t bytes);

struct Fixture {
  /// File name, for example "form-fanout.pdf".
  std::string name;
  std::string bytes;
};

/// Every case at its full size.
std::vector<Fixture> full_size();
/// Every case scaled down to a fuzz seed of at most 64 KiB.
std::vector<Fixture> seeds();

}  // namespace pdfweave::testing::hostile
