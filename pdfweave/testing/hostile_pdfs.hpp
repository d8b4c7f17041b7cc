#pragma once
// Small PDF files that a careless loader or text extractor turns into gigabytes or hours, for
// tests, the hostile-input benchmark and fuzz seeds. Each is written by the one test writer;
// the parameters scale the attack (the defaults are the full-sized cases).
//
// Thread-safety: pure functions.

#include <cstddef>
#include <string>
#include <string_view>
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
/// `pages` pages, each with a content stream of its own that shows "A page of spaces" and then
/// holds `megabytes` of spaces, deflated twice: about 200 bytes of file a page.
std::string pages_of_spaces(int pages = 100, int megabytes = 4);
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

// ---- Fonts that share one resource, and font resources that decode to a flood ----

/// `fonts` composite fonts, each with a descendant of its own, sharing one W array of `widths`
/// widths; each shows "Shared" on the one page.
std::string fonts_sharing_widths(int fonts = 1000, int widths = 100000);
/// `fonts` composite fonts sharing one CMap stream of `ranges` CID ranges; each shows "Shared".
std::string fonts_sharing_cmap(int fonts = 1000, int ranges = 20000);
/// `fonts` Type 1 fonts whose descriptors share one font program, whose clear text holds an
/// encoding of `megabytes` (deflated); each shows "Shared".
std::string fonts_sharing_font_program(int fonts = 100, int megabytes = 20);
/// `fonts` simple fonts whose Encoding dictionaries share one Differences array that names the
/// letters of "Shared" (and an unknown glyph) `repeats` times; each shows "Shared".
std::string fonts_sharing_differences(int fonts = 1000, int repeats = 20000);
/// A font whose ToUnicode map decodes to `megabytes` (of spaces after one entry), on a page
/// that shows "A map that decodes to a flood".
std::string tounicode_bomb(int megabytes = 3000);
/// A Type 1 font whose program decodes to `megabytes`, on a page that shows "A font program
/// that decodes to a flood".
std::string font_file_bomb(int megabytes = 1000);

// ---- Content run again and again, stray bytes, outlines, subsections ----

/// What fills content that shows nothing.
enum class Filler { kComments, kSpaces, kBigOperands, kTjNumbers };
/// About `bytes` of `kind`, ending in a line break.
std::string filler(Filler kind, std::size_t bytes);
/// "comments", "spaces", "big-operands", "tj-numbers".
std::string_view filler_name(Filler kind);
/// A page that shows "Before the forms", paints a chain of `depth` forms that each paint the
/// next `fan` times, down to a leaf of `leaf_bytes` of `leaf` and a line, and shows "After the
/// forms".
std::string form_chain(int depth = 12, Filler leaf = Filler::kComments, int leaf_bytes = 8 << 10,
                       int fan = 2);
/// `pages` pages sharing one content stream that shows "Shared page" and holds `filler_bytes`
/// of `kind`.
std::string pages_sharing_content(int pages = 4000, Filler kind = Filler::kComments,
                                  int filler_bytes = 360 << 10);
/// A page that shows "Before the byte", then `bytes` glued to that operation, then "the words
/// after it".
std::string bytes_between_operations(std::string_view bytes);
/// A page whose content (deflated when `deflated`) shows "Before the operation", then holds one
/// operation of `values` numbers, and shows "the words after it".
std::string long_operation(int values = 300000, bool deflated = false);
/// `sections` pages, page k showing `run_bytes` letters a and " Sectionk" in one string, and an
/// outline whose item k is titled with `title_bytes` letters a and " Sectionk": each title is
/// found only after a long near-match at every letter of its page. (The last page's text is its
/// title: that block gives no chunk.)
std::string outline_near_matches(int sections = 2, int run_bytes = 1000000,
                                 int title_bytes = 500000);
/// Pages of about `text_bytes` of ordinary text under one outline item whose title is
/// `title_bytes` long and occurs nowhere in the text.
std::string long_outline_title(int title_bytes = 1 << 20, int text_bytes = 4 << 20);
/// A page that shows "Many subsections", listed by a cross-reference stream whose Index holds
/// `pairs` more subsections of `count` entries, each pointing at the catalog.
std::string xref_index_pairs(int pairs = 20000, int count = 50);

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
