#include "nollo/text_process/lenient_xml.hpp"

#include <algorithm>

#include "nollo/text_process/common.hpp"

namespace nollo::text_process::lenient_xml {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
// Names past this many bytes are compared by their start; no element the extractor looks for
// is that long.
constexpr std::size_t kMaxName = 256;
// Elements nested deeper are reported but not tracked as open.
constexpr std::size_t kMaxOpen = 1024;
// Only the innermost elements are searched for an end tag's match, so that hostile nesting
// stays linear.
constexpr std::size_t kSearchDepth = 256;
// The start of a document type declaration that is reported: its name and identifiers.
constexpr std::size_t kMaxDeclarationStart = 1024;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_end(char c) { return is_xml_space(c) || c == '/' || c == '>'; }

Event error(std::string message) { return {Event::Kind::kError, {}, {}, std::move(message)}; }

// The length of the longest start of `term` that ends the text matched so far plus `c`.
std::size_t advance(std::string_view term, std::size_t matched, char c) {
  if (matched == 0 && c != term[0]) return 0;
  std::string probe(term.substr(0, matched));
  probe += c;
  for (std::size_t k = std::min(probe.size(), term.size()); k > 0; --k) {
    if (std::string_view(probe).ends_with(term.substr(0, k))) return k;
  }
  return 0;
}

}  // namespace

Reader::Reader(ByteSource source, Options options)
    : source_(std::move(source)), options_(options) {}

Reader::Reader(std::string_view document) : Reader(bytes_of(document), Options{}) {}

// Appends the next piece of input; false at its end (or when the source failed).
bool Reader::more() {
  if (eof_) return false;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kPiece);
  auto got = source_(buffer_.data() + old, kPiece);
  const std::size_t n = got ? *got : 0;
  buffer_.resize(old + n);
  if (!got) source_error_ = std::move(got).error();
  eof_ = n == 0;
  return n > 0;
}

bool Reader::ensure(std::size_t bytes) {
  while (buffer_.size() - at_ < bytes && more()) {
  }
  return buffer_.size() - at_ >= bytes;
}

Event Reader::take_pending() {
  name_ = std::move(pending_.back());
  pending_.pop_back();
  return {Event::Kind::kEnd, name_, {}, {}};
}

Event Reader::next() {
  if (!pending_.empty()) return take_pending();
  // What earlier events pointed at is no longer needed.
  if (at_ > 0 && (at_ >= kPiece || at_ == buffer_.size())) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  if (buffer_.capacity() > 16 * kPiece && buffer_.size() < buffer_.capacity() / 4)
    buffer_.shrink_to_fit();
  while (true) {
    if (at_ == buffer_.size() && !more()) return {Event::Kind::kEof, {}, {}, {}};
    if (buffer_[at_] == '<') return read_markup();
    Event text = read_text();
    if (text.kind == Event::Kind::kText) return text;
  }
}

// Text up to the next markup; white space only is not reported (kEof stands for nothing here).
Event Reader::read_text() {
  const std::size_t start = at_;
  std::size_t scan = at_;
  std::size_t end = std::string::npos;
  // A text held across pieces of input counts as it grows, so that the passes of one book
  // together never hold more than the budget.
  std::size_t counted = 0;
  while ((end = buffer_.find('<', scan)) == std::string::npos) {
    scan = buffer_.size();
    if (options_.budget != nullptr) {
      if (!options_.budget->take(scan - start - counted)) return over_budget();
      counted = scan - start;
    }
    if (!more()) {
      end = buffer_.size();
      break;
    }
  }
  at_ = end;
  const std::string_view text = trim_xml(std::string_view(buffer_).substr(start, end - start));
  if (options_.budget != nullptr && end - start > counted &&
      !options_.budget->take(end - start - counted)) {
    return over_budget();
  }
  if (text.empty()) return {Event::Kind::kEof, {}, {}, {}};
  return {Event::Kind::kText, {}, text, {}};
}

// The events end here: what is left of the input is not read.
Event Reader::over_budget() {
  source_error_ = options_.budget->error();
  eof_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  at_ = 0;
  open_.clear();
  pending_.clear();
  return {Event::Kind::kEof, {}, {}, {}};
}

// Skips to `terminator`; with `keep` the body is reported, otherwise it streams past.
Event Reader::skip_until(std::string_view terminator, Event::Kind kind, bool keep) {
  if (keep) {
    const std::size_t body = at_;
    std::size_t scan = at_;
    std::size_t found = std::string::npos;
    while ((found = buffer_.find(terminator, scan)) == std::string::npos) {
      scan = std::max(body, buffer_.size() - std::min(buffer_.size(), terminator.size() - 1));
      if (!more()) {
        at_ = buffer_.size();
        return error("unterminated markup at end of document");
      }
    }
    at_ = found + terminator.size();
    return {kind, {}, std::string_view(buffer_).substr(body, found - body), {}};
  }
  std::size_t matched = 0;
  while (true) {
    while (at_ < buffer_.size()) {
      matched = advance(terminator, matched, buffer_[at_++]);
      if (matched == terminator.size()) return {kind, {}, {}, {}};
    }
    buffer_.clear();
    at_ = 0;
    if (!more()) return error("unterminated markup at end of document");
  }
}

Event Reader::read_markup() {
  ensure(9);
  const std::string_view rest = std::string_view(buffer_).substr(at_);
  if (rest.starts_with("<!--")) {
    at_ += 4;
    return skip_until("-->", Event::Kind::kComment, /*keep=*/false);
  }
  if (rest.starts_with("<![CDATA[")) {
    at_ += 9;
    return skip_until("]]>", Event::Kind::kCData, options_.keep_cdata);
  }
  if (rest.starts_with("<?")) {
    at_ += 2;
    return skip_until("?>", Event::Kind::kDeclaration, /*keep=*/false);
  }
  if (rest.starts_with("<!")) return read_declaration();
  if (rest.starts_with("</")) return read_end_tag();
  return read_start_tag();
}

// A document type declaration, possibly with an internal subset in brackets. Its start is kept
// (it tells which entities the document declares); the rest streams past.
Event Reader::read_declaration() {
  at_ += 2;
  int depth = 0;
  name_.clear();
  while (true) {
    while (at_ < buffer_.size()) {
      const char c = buffer_[at_++];
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == '>' && depth <= 0) return {Event::Kind::kDeclaration, {}, name_, {}};
      if (name_.size() < kMaxDeclarationStart) name_ += c;
    }
    buffer_.clear();
    at_ = 0;
    if (!more()) return error("unterminated declaration at end of document");
  }
}

Event Reader::read_start_tag() {
  ++at_;
  name_.clear();
  char last = '<';
  while (true) {
    for (; at_ < buffer_.size() && !is_name_end(buffer_[at_]); ++at_) {
      if (name_.size() < kMaxName) name_ += buffer_[at_];
      last = buffer_[at_];
    }
    if (at_ < buffer_.size()) break;
    if (!more()) return error("unterminated start tag at end of document");
  }
  // The rest of the tag streams past, quoted attribute values skipped whole.
  char quote = 0;
  while (true) {
    bool closed = false;
    while (at_ < buffer_.size() && !closed) {
      const char c = buffer_[at_++];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        closed = true;
        break;
      }
      last = c;
    }
    if (closed) break;
    buffer_.clear();
    at_ = 0;
    if (!more()) return error("unterminated start tag at end of document");
  }
  if (name_.empty()) return error("start tag without a name");
  if (last == '/') {
    pending_.push_back(name_);
  } else if (open_.size() < kMaxOpen) {
    open_.push_back(name_);
  }
  return {Event::Kind::kStart, name_, {}, {}};
}

Event Reader::read_end_tag() {
  at_ += 2;
  std::string content;
  while (true) {
    bool closed = false;
    while (at_ < buffer_.size()) {
      const char c = buffer_[at_++];
      if (c == '>') {
        closed = true;
        break;
      }
      if (content.size() < 2 * kMaxName) content += c;
    }
    if (closed) break;
    buffer_.clear();
    at_ = 0;
    if (!more()) return error("unterminated end tag at end of document");
  }
  return close(trim_xml(content).substr(0, kMaxName));
}

Event Reader::close(std::string_view name) {
  std::size_t depth = open_.size();
  const std::size_t floor = depth > kSearchDepth ? depth - kSearchDepth : 0;
  while (depth > floor && open_[depth - 1] != name) --depth;
  if (depth == floor) {
    return error("end tag </" + std::string(name) + "> matches no open element");
  }
  // Elements left open inside the closed one end here too, innermost first.
  pending_.emplace_back(name);
  for (std::size_t k = depth; k < open_.size(); ++k) pending_.push_back(std::move(open_[k]));
  open_.resize(depth - 1);
  return take_pending();
}

}  // namespace nollo::text_process::lenient_xml
