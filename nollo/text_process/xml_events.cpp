#include "nollo/text_process/xml_events.hpp"

#include <expat.h>

#include <fmt/format.h>

namespace nollo::text_process::xml {
namespace {

struct Collector {
  Collector(XML_Parser p, std::vector<Event>* e) : parser(p), events(e) {}
  XML_Parser parser;
  std::vector<Event>* events;
  bool in_cdata = false;

  void text(std::string_view piece) {
    const Event::Kind kind = in_cdata ? Event::Kind::kCData : Event::Kind::kText;
    if (!events->empty() && events->back().kind == kind && !boundary_) {
      events->back().text.append(piece);
      return;
    }
    events->push_back(Event{kind, {}, std::string(piece), {}});
    boundary_ = false;
  }
  // Forces the next text piece into a new event.
  void cut() { boundary_ = true; }

 private:
  bool boundary_ = true;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Collector*>(data);
  Event e{Event::Kind::kStart, name, {}, {}};
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2) e.attributes.emplace_back(attrs[i], attrs[i + 1]);
  c->events->push_back(std::move(e));
  c->cut();
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* c = static_cast<Collector*>(data);
  // An empty-element tag reports its end with no bytes of its own.
  if (XML_GetCurrentByteCount(c->parser) == 0 && !c->events->empty() &&
      c->events->back().kind == Event::Kind::kStart && c->events->back().name == name) {
    c->events->back().kind = Event::Kind::kEmpty;
  } else {
    c->events->push_back(Event{Event::Kind::kEnd, name, {}, {}});
  }
  c->cut();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  static_cast<Collector*>(data)->text(std::string_view(s, static_cast<std::size_t>(len)));
}

void XMLCALL on_cdata_start(void* data) {
  auto* c = static_cast<Collector*>(data);
  c->in_cdata = true;
  c->cut();
}

void XMLCALL on_cdata_end(void* data) {
  auto* c = static_cast<Collector*>(data);
  c->in_cdata = false;
  c->cut();
}

}  // namespace

EventReader::EventReader(std::string_view document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  Collector collector{parser, &events_};
  XML_SetUserData(parser, &collector);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
  // Feed in pieces: one call is limited to INT_MAX bytes.
  constexpr std::size_t kPiece = 1 << 20;
  std::size_t at = 0;
  bool ok = true;
  do {
    const std::size_t n = std::min(kPiece, document.size() - at);
    const bool last = at + n == document.size();
    ok = XML_Parse(parser, document.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
    at += n;
    if (last) break;
  } while (ok);
  if (!ok) {
    error_ = Error(fmt::format("XML error at line {}, column {}: {}",
                               XML_GetCurrentLineNumber(parser),
                               XML_GetCurrentColumnNumber(parser),
                               XML_ErrorString(XML_GetErrorCode(parser))));
  }
  XML_ParserFree(parser);
}

Result<std::optional<Event>> EventReader::next() {
  if (at_ < events_.size()) return std::optional<Event>(std::move(events_[at_++]));
  if (error_) return std::unexpected(*error_);
  return std::optional<Event>();
}

}  // namespace nollo::text_process::xml
