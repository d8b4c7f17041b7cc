#include "nollo/text_process/xml_events.hpp"

#include <expat.h>
#include <fmt/format.h>

#include "nollo/text_process/markup_scanner.hpp"

namespace nollo::text_process::xml {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

struct EventReader::Parser {
  XML_Parser expat = XML_ParserCreate(nullptr);
  std::deque<Event> events;
  bool in_cdata = false;
  bool boundary = true;  // the next text piece starts a new event
  TextBudget* budget = nullptr;
  bool over_budget = false;
  // Input read but not yet handed to expat: the start of an unfinished markup token.
  std::string held;
  std::uint64_t handed = 0;  // bytes handed to expat so far
  MarkupScanner scanner;

  ~Parser() { XML_ParserFree(expat); }

  // Counts `bytes` of text or attribute values against the budget; false (and the parse
  // stopped) once they exceed it.
  bool take(std::size_t bytes) {
    if (over_budget) return false;
    if (budget == nullptr || budget->take(bytes)) return true;
    over_budget = true;
    XML_StopParser(expat, XML_FALSE);
    return false;
  }

  void text(std::string_view piece) {
    if (!take(piece.size())) return;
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
  std::size_t values = 0;
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2) {
    e.attributes.emplace_back(attrs[i], attrs[i + 1]);
    values += e.attributes.back().second.size();
  }
  if (!p->take(values)) return;
  p->events.push_back(std::move(e));
  p->boundary = true;
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* p = static_cast<Parser*>(data);
  // An empty-element tag reports its end with no bytes of its own, in the same parse call as
  // its start, so the start is still queued.
  if (XML_GetCurrentByteCount(p->expat) == 0 && !p->events.empty() &&
      p->events.back().kind == Event::Kind::kStart &&
      p->events.back().name == std::string_view(name)) {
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

// Reads the next piece of input and hands expat what ends outside a markup token (all of it at
// the end of input), so that expat never scans an unfinished token again.
void EventReader::feed() {
  std::string& held = parser_->held;
  const std::size_t old = held.size();
  held.resize(old + kPiece);
  auto got = source_(held.data() + old, kPiece);
  held.resize(old + (got ? *got : 0));
  if (!got) {
    error_ = std::move(got).error();
    return;
  }
  const bool last = *got == 0;
  const bool within = parser_->scanner.scan(std::string_view(held).substr(old));
  const bool end = last && within;
  const std::size_t whole =
      end ? held.size() : static_cast<std::size_t>(parser_->scanner.whole() - parser_->handed);
  if (whole > 0 || end) parse(whole, end);
  if (!within && !error_) error_ = parser_->scanner.error();
}

// Hands the first `bytes` held to expat.
void EventReader::parse(std::size_t bytes, bool last) {
  std::string& held = parser_->held;
  const XML_Status status =
      XML_Parse(parser_->expat, held.data(), static_cast<int>(bytes), last ? XML_TRUE : XML_FALSE);
  held.erase(0, bytes);
  parser_->handed += bytes;
  if (status == XML_STATUS_OK) {
    finished_ = last;
    return;
  }
  if (parser_->over_budget) {
    error_ = parser_->budget->error();
    return;
  }
  error_ = Error(fmt::format("XML error at line {}, column {}: {}",
                             XML_GetCurrentLineNumber(parser_->expat),
                             XML_GetCurrentColumnNumber(parser_->expat),
                             XML_ErrorString(XML_GetErrorCode(parser_->expat))));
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
