#pragma once
// A lenient pull reader of XML and XHTML documents for the EPUB extractor: it reports what it
// finds and goes on after malformations. Text is trimmed of XML white space at both ends and
// white-space-only text is not reported; an empty-element tag is reported as a start followed
// by an end; comments are not checked. An end tag must match an open element: one that closes
// an element further out also closes the elements left open inside it, and one that matches no
// open element (among the 256 innermost) is reported as an error and otherwise ignored.
//
// Thread-safety: a reader belongs to one thread; the document is borrowed and must outlive it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nollo::text_process::lenient_xml {

struct Event {
  enum class Kind { kStart, kEnd, kText, kCData, kComment, kDeclaration, kError, kEof };
  Kind kind;
  std::string_view name;  // element name as written (prefix included), for start and end
  std::string_view raw;   // raw text (entities not expanded) for text and CDATA
  std::string message;    // for errors
};

class Reader {
 public:
  explicit Reader(std::string_view document) : doc_(document) {}

  /// The next event; kEof at the end and on every later call. Always makes progress.
  Event next();

 private:
  Event read_markup();
  Event read_start_tag();
  Event read_end_tag();
  Event skip_until(std::string_view terminator, Event::Kind kind, std::size_t body_start);

  std::string_view doc_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
  std::vector<Event> pending_;  // events owed before reading on (in reverse order)
};

/// Expands the predefined entities and character references of `raw`. Returns false (and leaves
/// `out` unspecified) on an unknown or malformed reference, or when the result is not UTF-8.
bool unescape(std::string_view raw, std::string& out);

}  // namespace nollo::text_process::lenient_xml
