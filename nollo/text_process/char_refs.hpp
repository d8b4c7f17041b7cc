#pragma once
// Expanding the character references of a document's text the way the document's own reader
// would: an XML reader knows XML's five names, an XHTML reader whose DOCTYPE declares HTML's
// entities knows HTML's names as well, and an HTML page follows HTML's rule (the longest name
// that matches, the legacy names also without their semicolon, numeric references mended as
// browsers mend them). A reference the document does not know, or a malformed one, is kept as
// written: a text is never lost for it.
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

namespace nollo::text_process::char_refs {

/// The names a document knows.
enum class Names {
  kXml,    // amp, lt, gt, quot, apos; numeric references must be well formed, with ";"
  kXhtml,  // those and every HTML name, each written with its ";"
  kHtml,   // HTML's rule for text: longest match, legacy names without ";", numbers mended
};

/// Writes `raw` with its references expanded to `out`. Returns false (`out` then unspecified)
/// when the result is not UTF-8.
[[nodiscard]] bool expand(std::string_view raw, Names names, std::string& out);

/// Whether a document type declaration, given as written after "<!" (`DOCTYPE html PUBLIC
/// "-//W3C//DTD XHTML 1.1//EN" ...`), names one of the public identifiers for which XHTML
/// readers define HTML's named references (the XHTML 1.0, 1.1, Basic, Mobile and MathML DTDs).
[[nodiscard]] bool declares_html_entities(std::string_view declaration);

}  // namespace nollo::text_process::char_refs
