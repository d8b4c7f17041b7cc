#pragma once
// A lenient pull reader of XML and XHTML documents for the EPUB extractor: it reports what it
// finds and goes on after malformations. Text is trimmed of XML white space at both ends and
// white-space-only text is not reported; an empty-element tag is reported as a start followed
// by an end; comments are not checked. An end tag must match an open element: one that closes
// an element further out also closes the elements left open inside it, and one that matches no
// open element (among the 256 innermost) is reported as an error and otherwise ignored.
//
// The document is read from its source while it is parsed. Only a text being reported is held
// whole; comments, declarations, attributes (and, on request, CDATA sections) are skipped as
// they stream past, names are kept to their first 256 bytes and at most 1024 elements are
// tracked as open (deeper ones are reported but not matched), so memory stays bounded by the
// longest text whatever the markup.
//
// Thread-safety: a reader belongs to one thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/text_process/byte_source.hpp"
#include "nollo/text_process/text_budget.hpp"

namespace nollo::text_process::lenient_xml {

/// An event's views stay valid until the next call of next().
struct Event {
  enum class Kind { kStart, kEnd, kText, kCData, kComment, kDeclaration, kError, kEof };
  Kind kind;
  std::string_view name;  // element name as written (prefix included), for start and end
  std::string_view raw;   // raw text (entities not expanded) for text and kept CDATA; for a
                          // document type declaration, its first 1024 bytes after "<!"
  std::string message;    // for errors
};

class Reader {
 public:
  struct Options {
    /// Report the contents of CDATA sections (otherwise they are skipped and reported empty).
    bool keep_cdata = true;
    /// When given, the texts count against it (as they are read, so that no text larger than
    /// the budget is ever held), and the events end once they exceed it.
    TextBudget* budget = nullptr;
  };

  Reader(ByteSource source, Options options);
  /// Reads `document`, which is borrowed and must outlive the reader.
  explicit Reader(std::string_view document);

  /// The next event; kEof at the end and on every later call. Always makes progress.
  Event next();

  /// The source's error when reading the input failed, or the budget's when the texts exceeded
  /// it; the events then ended there.
  const std::optional<Error>& source_error() const { return source_error_; }

 private:
  bool more();
  bool ensure(std::size_t bytes);
  Event read_text();
  Event over_budget();
  Event read_markup();
  Event read_start_tag();
  Event read_end_tag();
  Event read_declaration();
  Event skip_until(std::string_view terminator, Event::Kind kind, bool keep);
  Event close(std::string_view name);
  Event take_pending();

  ByteSource source_;
  Options options_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool eof_ = false;
  std::optional<Error> source_error_;
  std::vector<std::string> open_;
  std::vector<std::string> pending_;  // end events owed before reading on (in reverse order)
  std::string name_;                  // the name of the event last returned
};

}  // namespace nollo::text_process::lenient_xml
