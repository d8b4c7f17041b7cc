#pragma once
// The events of one XML document read with expat in its default settings (text untrimmed, end
// tags checked against their start tags, predefined entities and character references
// expanded), pulled one by one while the document is parsed: the input is read piece by piece
// and only the events of the piece being consumed are held. An empty-element tag is one kEmpty
// event. Adjacent character data is one text event (however the input was cut); a CDATA
// section is its own.
//
// Expat is handed whole markup tokens only (markup_scanner.hpp), so that its work stays linear
// in the document's size; a document holding a token (a tag with its attributes, a comment, a
// declaration) larger than kMaxMarkupBytes is refused when the token passes the limit.
//
// Thread-safety: a reader belongs to one thread.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/text_process/byte_source.hpp"
#include "nollo/text_process/text_budget.hpp"

namespace nollo::text_process::xml {

struct Event {
  enum class Kind { kStart, kEnd, kEmpty, kText, kCData };
  Kind kind;
  std::string name;  // qualified name, prefix included, for start, end and empty
  std::string text;  // decoded text for text and CDATA
  std::vector<std::pair<std::string, std::string>> attributes;  // decoded, in document order
};

/// Pulls events in document order; after the last event it yields the end of input, or the
/// reader's (or the source's) error when the document is malformed or unreadable at that point.
class EventReader {
 public:
  /// Reads the document from `source`. With a `budget`, the document's text, CDATA and
  /// attribute values count against it, and the reader stops with the budget's error once they
  /// exceed it.
  explicit EventReader(ByteSource source, TextBudget* budget = nullptr);
  /// Reads `document`, which is borrowed and must outlive the reader.
  explicit EventReader(std::string_view document);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  /// The next event; nullopt at the end of input. The events before a malformation are
  /// delivered first, then the error, on this and every later call.
  [[nodiscard]] Result<std::optional<Event>> next();

  struct Parser;

 private:
  [[nodiscard]] bool ready() const;
  void feed();
  void parse(std::size_t bytes, bool last);

  ByteSource source_;
  std::unique_ptr<Parser> parser_;
  std::optional<Error> error_;
  bool finished_ = false;
};

}  // namespace nollo::text_process::xml
