#pragma once
// The events of one XML document read with expat in its default settings (text untrimmed, end
// tags checked against their start tags, predefined entities and character references
// expanded), kept in a list so that a reader can pull them one by one. An empty-element tag is
// one kEmpty event. Adjacent character data is one text event; a CDATA section is its own.
//
// Thread-safety: plain values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nollo/error.hpp"

namespace nollo::text_process::xml {

struct Event {
  enum class Kind { kStart, kEnd, kEmpty, kText, kCData };
  Kind kind;
  std::string name;  // qualified name, prefix included, for start, end and empty
  std::string text;  // decoded text for text and CDATA
  std::vector<std::pair<std::string, std::string>> attributes;  // decoded, in document order
};

/// Pulls events in document order; after the last event it yields the end of input, or the
/// reader's error when the document is malformed at that point.
class EventReader {
 public:
  /// Parses `document` whole. The events before a malformation are delivered first, then the
  /// error.
  explicit EventReader(std::string_view document);

  /// The next event; nullopt at the end of input. Errors: the XML reader's message.
  [[nodiscard]] Result<std::optional<Event>> next();

 private:
  std::vector<Event> events_;
  std::size_t at_ = 0;
  std::optional<Error> error_;
};

}  // namespace nollo::text_process::xml
