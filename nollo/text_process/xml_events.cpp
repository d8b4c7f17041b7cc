#include "nollo/text_process/xml_events.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <array>

namespace nollo::text_process::xml {

struct EventReader::Parser {
  XML_Parser expat = XML_ParserCreate(nullptr);
  std::deque<Event> events;
  bool in_cdata = false;
  bool boundary = true;  // the next text piece starts a new event
  TextBudget* budget = nullptr;
  bool over_budget = false;
  std::array<char, 64 * 1024> buffer;

  ~Parser() { XML_ParserFree(expat); }

  void text(std::string_view piece) {
    if (over_budget) return;
    if (budget != nullptr && !budget->take(piece.size())) {
      over_budget = true;
      XML_StopParser(expat, XML_FALSE);
      return;
    }
    const Event::Kind kind = in_cdata ? Event::Kind::kCData : Event::Kind::kText;
    if (!boundary && !events.empty() && events.back().kind == kind) {
      events.back().text.append(piece);
      return;
    }
    events.push_back(Event{kind, {}, std::string(piece), {}});
    boundary = false;
  }
};

namespace {

using Parser = EventReader::Parser;

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<Parser*>(data);
  Event e{Event::Kind::kStart, name, {}, {}};
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2)
    e.attributes.emplace_back(attrs[i], attrs[i + 1]);
  p->events.push_back(std::move(e));
  p->boundary = true;
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* p = static_cast<Parser*>(data);
  // An empty-element tag reports its end with no bytes of its own, in the same parse call as
  // its start, so the start is still queued.
  if (XML_GetCurrentByteCount(p->expat) == 0 && !p->events.empty() &&
      p->events.back().kind == Event::Kind::kStart && p->events.back().name == name) {
    p->events.back().kind = Event::Kind::kEmpty;
  } else {
    p->events.push_back(Event{Event::Kind::kEnd, name, {}, {}});
  }
  p->boundary = true;
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  static_cast<Parser*>(data)->text(std::string_view(s, static_cast<std::size_t>(len)));
}

void XMLCALL on_cdata_start(void* data) {
  auto* p = static_cast<Parser*>(data);
  p->in_cdata = true;
  p->boundary = true;
}

void XMLCALL on_cdata_end(void* data) {
  auto* p = static_cast<Parser*>(data);
  p->in_cdata = false;
  p->boundary = true;
}

}  // namespace

EventReader::EventReader(ByteSource source, TextBudget* budget)
    : source_(std::move(source)), parser_(std::make_unique<Parser>()) {
  parser_->budget = budget;
  XML_SetUserData(parser_->expat, parser_.get());
  XML_SetElementHandler(parser_->expat, on_start, on_end);
  XML_SetCharacterDataHandler(parser_->expat, on_text);
  XML_SetCdataSectionHandler(parser_->expat, on_cdata_start, on_cdata_end);
}

EventReader::EventReader(std::string_view document) : EventReader(bytes_of(document)) {}

EventReader::~EventReader() = default;

// A text event may go on in the next piece of input, so it is held back until something
// follows it or the input has ended.
bool EventReader::ready() const {
  const auto& events = parser_->events;
  if (events.empty()) return false;
  if (finished_ || error_) return true;
  const Event& front = events.front();
  const bool open_text = front.kind == Event::Kind::kText || front.kind == Event::Kind::kCData;
  return !open_text || events.size() > 1 || parser_->boundary;
}

void EventReader::feed() {
  auto got = source_(parser_->buffer.data(), parser_->buffer.size());
  if (!got) {
    error_ = std::move(got).error();
    return;
  }
  const bool last = *got == 0;
  if (XML_Parse(parser_->expat, parser_->buffer.data(), static_cast<int>(*got), last) !=
      XML_STATUS_OK) {
    if (parser_->over_budget) {
      error_ = parser_->budget->error();
      return;
    }
    error_ = Error(fmt::format("XML error at line {}, column {}: {}",
                               XML_GetCurrentLineNumber(parser_->expat),
                               XML_GetCurrentColumnNumber(parser_->expat),
                               XML_ErrorString(XML_GetErrorCode(parser_->expat))));
    return;
  }
  finished_ = last;
}

Result<std::optional<Event>> EventReader::next() {
  while (!ready() && !finished_ && !error_) feed();
  auto& events = parser_->events;
  if (!events.empty()) {
    Event e = std::move(events.front());
    events.pop_front();
    return std::optional<Event>(std::move(e));
  }
  if (error_) return std::unexpected(*error_);
  return std::optional<Event>();
}

}  // namespace nollo::text_process::xml
