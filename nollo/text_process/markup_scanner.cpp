#include "nollo/text_process/markup_scanner.hpp"

#include <fmt/format.h>

namespace nollo::text_process::xml {
namespace {

constexpr std::string_view kCommentOpening = "<!--";
constexpr std::string_view kCDataOpening = "<![CDATA[";

// What an entity or character reference may hold before its ";".
bool is_reference_char(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '.' || c == '-' ||
         c == '_' || c == ':';
}

}  // namespace

bool MarkupScanner::scan(std::string_view bytes) {
  std::size_t i = 0;
  const std::uint64_t base = at_;
  while (i < bytes.size() && !over_) {
    if (state_ == State::kText) {
      i = scan_text(bytes, i);
      at_ = base + i;
      whole_ = at_;
      if (i == bytes.size()) break;
    } else if (state_ == State::kTag) {
      i = scan_tag(bytes, i);
      at_ = base + i;
      if (i == bytes.size()) break;
    }
    step(bytes[i]);
    at_ = base + ++i;
  }
  const bool in_token = state_ != State::kText && state_ != State::kCData;
  if (in_token && at_ - token_start_ > limit_) over_ = true;
  return !over_;
}

// Text runs to the next '<' or '&'.
std::size_t MarkupScanner::scan_text(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && bytes[at] != '<' && bytes[at] != '&') ++at;
  return at;
}

// A tag's bytes up to the next one that matters: its closing quote inside a quoted value, a quote
// or its end outside one. (Most of a document's markup is tags: they are skipped in runs.)
std::size_t MarkupScanner::scan_tag(std::string_view bytes, std::size_t at) const {
  const std::size_t next = quote_ != 0 ? bytes.find(quote_, at) : bytes.find_first_of("\"'>", at);
  return next == std::string_view::npos ? bytes.size() : next;
}

// One byte at offset at_.
void MarkupScanner::step(char c) {
  switch (state_) {
    case State::kText:  // only '<' and '&' reach here
      token_start_ = at_;
      state_ = c == '<' ? State::kOpen : State::kReference;
      opening_.assign(1, c);
      return;
    case State::kOpen:
      return open(c);
    case State::kDeclaration:
      return declaration(c);
    case State::kTag:
      if (!quoted(c) && c == '>') end_token();
      return;
    case State::kComment:
    case State::kCData:
      if (c == '>' && run_ >= 2) return end_token();
      run_ = c == (state_ == State::kComment ? '-' : ']') ? run_ + 1 : 0;
      if (state_ == State::kCData) whole_ = at_ + 1;
      return;
    case State::kInstruction:
      if (c == '>' && run_ > 0) return end_token();
      run_ = c == '?' ? 1 : 0;
      return;
    case State::kReference:
      if (c == ';') return end_token();
      if (is_reference_char(c)) return;
      // Not a reference after all: the parser will say so. The byte is text again.
      state_ = State::kText;
      whole_ = at_;
      if (c == '<' || c == '&') return step(c);
      whole_ = at_ + 1;
      return;
  }
}

// Applies `c` to the open quote of a tag or a declaration; true when it is quoted text or a
// quote.
bool MarkupScanner::quoted(char c) {
  if (quote_ != 0) {
    if (c == quote_) quote_ = 0;
    return true;
  }
  if (c == '"' || c == '\'') {
    quote_ = c;
    return true;
  }
  return false;
}

// One byte of a declaration. Only its head (the external identifier) and the markup
// declarations of its subset hold quoted literals; instructions and comments run to their own
// ends, whatever quotes or brackets they hold.
void MarkupScanner::declaration(char c) {
  switch (part_) {
    case Part::kHead:
      if (quoted(c)) return;
      if (c == '[') part_ = Part::kSubset;
      if (c == '>') end_token();
      return;
    case Part::kSubset:
      if (c == '<') part_ = Part::kLess;
      if (c == ']') part_ = Part::kTail;
      return;
    case Part::kLess:
      run_ = 0;
      if (c == '?') {
        part_ = Part::kInstruction;
        return;
      }
      part_ = c == '!' ? Part::kBang : Part::kMarkup;
      if (c != '!') declaration(c);
      return;
    case Part::kBang:
    case Part::kBangDash:
      if (c == '-') {
        part_ = part_ == Part::kBang ? Part::kBangDash : Part::kComment;
        return;
      }
      part_ = Part::kMarkup;
      return declaration(c);
    case Part::kComment:
      if (c == '>' && run_ >= 2) part_ = Part::kSubset;
      run_ = c == '-' ? run_ + 1 : 0;
      return;
    case Part::kInstruction:
      if (c == '>' && run_ > 0) part_ = Part::kSubset;
      run_ = c == '?' ? 1 : 0;
      return;
    case Part::kMarkup:
      if (!quoted(c) && c == '>') part_ = Part::kSubset;
      return;
    case Part::kTail:
      if (c == '>') end_token();
      return;
  }
}

// The token's kind is known from its first bytes.
void MarkupScanner::open(char c) {
  opening_ += c;
  run_ = 0;
  if (opening_ == "<?") {
    state_ = State::kInstruction;
    return;
  }
  if (opening_ == kCommentOpening) {
    state_ = State::kComment;
    return;
  }
  if (opening_ == kCDataOpening) {
    state_ = State::kCData;
    whole_ = at_ + 1;
    return;
  }
  const bool may_grow = opening_[1] == '!' && (kCommentOpening.starts_with(opening_) ||
                                               kCDataOpening.starts_with(opening_));
  if (may_grow) return;
  quote_ = 0;
  part_ = Part::kHead;
  state_ = opening_[1] == '!' ? State::kDeclaration : State::kTag;
  step(c);  // the byte belongs to the token's body
}

void MarkupScanner::end_token() {
  if (state_ != State::kCData && at_ + 1 - token_start_ > limit_) {
    over_ = true;
    return;
  }
  state_ = State::kText;
  whole_ = at_ + 1;
}

Error MarkupScanner::error() const {
  const char* kind = "tag (an element's name and attributes)";
  switch (state_) {
    case State::kComment:
      kind = "comment";
      break;
    case State::kInstruction:
      kind = "processing instruction";
      break;
    case State::kOpen:
    case State::kDeclaration:
      kind = "declaration";
      break;
    case State::kReference:
      kind = "reference";
      break;
    default:
      break;
  }
  return Error(
      fmt::format("the document holds a {} larger than the limit of {} bytes", kind, limit_));
}

}  // namespace nollo::text_process::xml
