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
      if (quote_ == 0 && in_subset_comment(c)) return;
      [[fallthrough]];
    case State::kTag:
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (state_ == State::kDeclaration && (c == '[' || c == ']')) {
        depth_ += c == '[' ? 1 : -1;
      } else if (c == '>' && (state_ == State::kTag || depth_ <= 0)) {
        end_token();
      }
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

// A comment inside a DOCTYPE's internal subset may hold quotes and brackets that are no syntax:
// true while `c` belongs to one (after its opening, whose bytes are no syntax either).
bool MarkupScanner::in_subset_comment(char c) {
  if (subset_comment_) {
    if (c == '>' && run_ >= 2) subset_comment_ = false;
    run_ = c == '-' ? run_ + 1 : 0;
    return true;
  }
  if (c != kCommentOpening[comment_opening_]) {
    comment_opening_ = c == '<' ? 1 : 0;
  } else if (++comment_opening_ == kCommentOpening.size()) {
    subset_comment_ = true;
    comment_opening_ = 0;
    run_ = 0;
  }
  return false;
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
  depth_ = 0;
  comment_opening_ = 0;
  subset_comment_ = false;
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
