#include "nollo/text_process/lenient_xml.hpp"

#include <charconv>

#include "nollo/text_process/common.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::text_process::lenient_xml {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_end(char c) { return is_xml_space(c) || c == '/' || c == '>'; }

}  // namespace

Event Reader::next() {
  if (!pending_.empty()) {
    Event e = std::move(pending_.back());
    pending_.pop_back();
    return e;
  }
  while (at_ < doc_.size()) {
    if (doc_[at_] == '<') return read_markup();
    const std::size_t end = std::min(doc_.find('<', at_), doc_.size());
    const std::string_view text = trim_xml(doc_.substr(at_, end - at_));
    at_ = end;
    if (!text.empty()) return {Event::Kind::kText, {}, text, {}};
  }
  return {Event::Kind::kEof, {}, {}, {}};
}

Event Reader::skip_until(std::string_view terminator, Event::Kind kind, std::size_t body_start) {
  const std::size_t end = doc_.find(terminator, body_start);
  if (end == std::string_view::npos) {
    at_ = doc_.size();
    return {Event::Kind::kError, {}, {}, "unterminated markup at end of document"};
  }
  at_ = end + terminator.size();
  return {kind, {}, doc_.substr(body_start, end - body_start), {}};
}

Event Reader::read_markup() {
  const std::string_view rest = doc_.substr(at_);
  if (rest.starts_with("<!--")) return skip_until("-->", Event::Kind::kComment, at_ + 4);
  if (rest.starts_with("<![CDATA[")) return skip_until("]]>", Event::Kind::kCData, at_ + 9);
  if (rest.starts_with("<?")) return skip_until("?>", Event::Kind::kDeclaration, at_ + 2);
  if (rest.starts_with("<!")) {
    // A document type declaration, possibly with an internal subset in brackets.
    int depth = 0;
    for (std::size_t i = at_ + 2; i < doc_.size(); ++i) {
      if (doc_[i] == '[') ++depth;
      if (doc_[i] == ']') --depth;
      if (doc_[i] == '>' && depth <= 0) {
        const std::size_t start = at_ + 2;
        at_ = i + 1;
        return {Event::Kind::kDeclaration, {}, doc_.substr(start, i - start), {}};
      }
    }
    at_ = doc_.size();
    return {Event::Kind::kError, {}, {}, "unterminated declaration at end of document"};
  }
  if (rest.starts_with("</")) return read_end_tag();
  return read_start_tag();
}

Event Reader::read_start_tag() {
  std::size_t i = at_ + 1;
  while (i < doc_.size() && !is_name_end(doc_[i])) ++i;
  const std::string_view name = doc_.substr(at_ + 1, i - at_ - 1);
  // Find the tag's end, skipping quoted attribute values.
  char quote = 0;
  for (; i < doc_.size(); ++i) {
    const char c = doc_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= doc_.size()) {
    at_ = doc_.size();
    return {Event::Kind::kError, {}, {}, "unterminated start tag at end of document"};
  }
  const bool empty = doc_[i - 1] == '/';
  at_ = i + 1;
  if (name.empty()) return {Event::Kind::kError, {}, {}, "start tag without a name"};
  if (empty) {
    pending_.push_back({Event::Kind::kEnd, name, {}, {}});
  } else {
    open_.push_back(name);
  }
  return {Event::Kind::kStart, name, {}, {}};
}

Event Reader::read_end_tag() {
  const std::size_t close = doc_.find('>', at_);
  if (close == std::string_view::npos) {
    at_ = doc_.size();
    return {Event::Kind::kError, {}, {}, "unterminated end tag at end of document"};
  }
  const std::string_view name = trim_xml(doc_.substr(at_ + 2, close - at_ - 2));
  at_ = close + 1;
  // Only the innermost elements are searched, so that hostile nesting stays linear.
  constexpr std::size_t kSearchDepth = 256;
  std::size_t depth = open_.size();
  const std::size_t floor = depth > kSearchDepth ? depth - kSearchDepth : 0;
  while (depth > floor && open_[depth - 1] != name) --depth;
  if (depth == floor) {
    return {Event::Kind::kError, {}, {}, "end tag </" + std::string(name) + "> matches no open element"};
  }
  // Elements left open inside the closed one end here too, innermost first.
  pending_.push_back({Event::Kind::kEnd, name, {}, {}});
  for (std::size_t k = depth; k < open_.size(); ++k) pending_.push_back({Event::Kind::kEnd, open_[k], {}, {}});
  open_.resize(depth - 1);
  Event first = std::move(pending_.back());
  pending_.pop_back();
  return first;
}

bool unescape(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t amp = raw.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(at));
      break;
    }
    out.append(raw.substr(at, amp - at));
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return false;
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 ||
          code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return false;
      }
      platform::text::append_utf8(out, code);
    } else {
      return false;
    }
    at = semi + 1;
  }
  return platform::text::is_valid_utf8(out);
}

}  // namespace nollo::text_process::lenient_xml
