#include "pdfweave/content.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pdfweave/lexer.hpp"
#include "pdfweave/parser.hpp"

namespace pdfweave::content {
namespace {

// White space between tokens: NUL and form feed are space too (a byte between two operations
// must not end the page).
bool is_content_space(unsigned char c) { return lexer::is_white(c); }

void content_space(BytesView& in) {
  std::size_t n = 0;
  while (n < in.size() && is_content_space(static_cast<unsigned char>(in[n]))) ++n;
  in.remove_prefix(n);
}

bool is_operator_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '\'' || c == '"';
}

// Whether an operand can start with `c` (the keywords null, true and false included).
bool may_start_operand(unsigned char c) {
  return lexer::is_digit(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '(' ||
         c == '<' || c == '[' || c == 'n' || c == 't' || c == 'f';
}

// Whether `rest` holds nothing but what a number is written with: a sign or point there may
// still begin one when more data follows.
bool only_number_bytes(BytesView rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return lexer::is_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The operand after the key `key` (short or long form) of an inline image's entries.
const Object* image_entry(const std::vector<Object>& ops, std::string_view short_key,
                          std::string_view long_key) {
  for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
    const Name* key = ops[i].if_name();
    if (key != nullptr && (key->bytes == short_key || key->bytes == long_key)) return &ops[i + 1];
  }
  return nullptr;
}

// The size of an unfiltered inline image's data, when its entries give it.
std::optional<std::uint64_t> image_data_size(const std::vector<Object>& ops) {
  if (image_entry(ops, "F", "Filter") != nullptr) return std::nullopt;
  auto number = [&](std::string_view a, std::string_view b) -> std::optional<std::int64_t> {
    const Object* v = image_entry(ops, a, b);
    return v != nullptr && v->if_integer() != nullptr ? std::optional(*v->if_integer())
                                                      : std::nullopt;
  };
  auto w = number("W", "Width"), h = number("H", "Height");
  const Object* mask = image_entry(ops, "IM", "ImageMask");
  bool is_mask = mask != nullptr && mask->if_bool() != nullptr && *mask->if_bool();
  auto bpc = is_mask ? std::optional<std::int64_t>(1) : number("BPC", "BitsPerComponent");
  std::int64_t colours = 1;
  if (const Object* cs = image_entry(ops, "CS", "ColorSpace"); cs != nullptr && !is_mask) {
    const Name* n = cs->if_name();
    if (n != nullptr && (n->bytes == "RGB" || n->bytes == "DeviceRGB")) colours = 3;
    if (n != nullptr && (n->bytes == "CMYK" || n->bytes == "DeviceCMYK")) colours = 4;
    if (n != nullptr && n->bytes != "G" && n->bytes != "DeviceGray" && colours == 1 &&
        n->bytes != "I" && n->bytes != "Indexed") {
      return std::nullopt;  // a named space of the resources: its size is not known here
    }
  }
  if (!w || !h || !bpc || *w <= 0 || *h <= 0 || *bpc <= 0 || *w > 1 << 20 || *h > 1 << 20 ||
      *bpc > 16) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*h) *
         ((static_cast<std::uint64_t>(*w) * colours * *bpc + 7) / 8);
}

bool ends_image_at(BytesView rest, std::size_t at) {
  if (at + 2 > rest.size() || rest.substr(at, 2) != "EI") return false;
  return at + 2 == rest.size() || lexer::is_white(static_cast<unsigned char>(rest[at + 2])) ||
         lexer::is_delimiter(static_cast<unsigned char>(rest[at + 2]));
}

// Skips the data of an inline image after its "ID" (one white-space byte, then binary data)
// up to the "EI" that ends it: where its entries say the data ends, else at the first "EI"
// between white space and white space (or the end).
// False when no "EI" ends the data (it may be in content that has not arrived yet).
bool skip_image_data(BytesView& rest, const std::vector<Object>& entries) {
  if (!rest.empty() && lexer::is_white(static_cast<unsigned char>(rest.front())))
    rest.remove_prefix(1);
  if (auto size = image_data_size(entries); size && *size <= rest.size()) {
    std::size_t at = static_cast<std::size_t>(*size);
    while (at < rest.size() && lexer::is_white(static_cast<unsigned char>(rest[at]))) ++at;
    if (ends_image_at(rest, at)) {
      rest.remove_prefix(at);
      return true;
    }
  }
  for (std::size_t at = rest.find("EI"); at != BytesView::npos; at = rest.find("EI", at + 1)) {
    if ((at == 0 || lexer::is_white(static_cast<unsigned char>(rest[at - 1]))) &&
        ends_image_at(rest, at) && at + 2 < rest.size()) {
      rest.remove_prefix(at);
      return true;
    }
  }
  rest = {};
  return false;
}

enum class Step {
  kOperand,   // an operand was added to the operation (or counted, past the limit)
  kStray,     // a byte that starts no token was skipped
  kOperator,  // the operator was read: the operation is complete
  kMore,      // the token at the front may go on past the data: read it again with more
  kEnd,       // nothing but space is left, and no operation was begun
  kFail,      // the operation cannot be read, whatever follows
};

// An array, or a dictionary before its next key or its next value.
enum class Open : std::uint8_t { kArray, kKey, kValue };

// What reading one operation has taken so far. Once its operands hold more values than the
// limit they are dropped, and what follows up to its operator is only counted: memory for one
// token, not for the values.
struct Progress {
  std::uint64_t values_left = limits::kMaxOperationValues;
  // Past the limit: the values counted, the dropped ones included.
  std::optional<std::uint64_t> over;
  // Past the limit: the arrays and dictionaries open around the next token.
  std::vector<Open> open;

  std::uint64_t values() const {
    return over ? *over : limits::kMaxOperationValues - values_left;
  }
  // One more value where the open containers stand (a dictionary's key is none).
  void count() {
    if (!open.empty() && open.back() != Open::kArray) {
      bool key = open.back() == Open::kKey;
      open.back() = key ? Open::kValue : Open::kKey;
      if (key) return;
    }
    ++*over;
  }
};

// Skips space and comments; false when the data ends inside a comment (whose line end may
// still come).
bool skip_space(BytesView& rest) {
  while (true) {
    content_space(rest);
    if (rest.empty() || rest.front() != '%') return true;
    if (!lexer::comment(rest)) return false;
  }
}

// Reads the operator at the front of `rest` into `out`.
Step read_operator(BytesView& rest, Operation& out, bool at_end) {
  std::size_t n = 1;
  while (n < rest.size() && is_operator_byte(static_cast<unsigned char>(rest[n]))) ++n;
  if (n == rest.size() && !at_end) return Step::kMore;
  BytesView token = rest.substr(n);
  out.operator_.assign(rest.substr(0, n));
  if (out.operator_ == "ID" && !skip_image_data(token, out.operands) && !at_end) {
    return Step::kMore;  // the image's data may end in what has not arrived
  }
  rest = token;
  return Step::kOperator;
}

// Reads one token of an operation whose operands passed the limit: a value is counted, not
// kept; arrays and dictionaries are counted as they open, element by element.
Step count_step(BytesView& rest, Operation& out, Progress& p, bool at_end) {
  if (!skip_space(rest)) return at_end ? Step::kFail : Step::kMore;
  if (rest.empty()) return at_end ? Step::kFail : Step::kMore;
  const auto c = static_cast<unsigned char>(rest.front());
  const bool inside = !p.open.empty();
  if ((c == '<' || c == '>') && rest.size() == 1 && !at_end) return Step::kMore;
  if (c == '[' || rest.starts_with("<<")) {
    if (p.open.size() >= limits::kMaxNesting) return Step::kFail;  // as the parser's limit
    p.count();
    p.open.push_back(c == '[' ? Open::kArray : Open::kKey);
    rest.remove_prefix(c == '[' ? 1 : 2);
    return Step::kOperand;
  }
  if (inside && (c == ']' || rest.starts_with(">>"))) {
    if ((c == ']') != (p.open.back() == Open::kArray)) return Step::kFail;
    p.open.pop_back();
    rest.remove_prefix(c == ']' ? 1 : 2);
    return Step::kOperand;
  }
  if (may_start_operand(c)) {
    BytesView token = rest;
    std::uint64_t one = 1;
    if (parser::object_value(token, 0, /*allow_reference=*/false, &one)) {
      if (token.empty() && !at_end) return Step::kMore;
      p.count();
      rest = token;
      return Step::kOperand;
    }
  }
  if (is_operator_byte(c) && !inside) return read_operator(rest, out, at_end);
  // "R" of a reference inside an array or dictionary, after its two numbers.
  if (inside && c == 'R' &&
      (rest.size() == 1 || !is_operator_byte(static_cast<unsigned char>(rest[1])))) {
    rest.remove_prefix(1);
    return Step::kOperand;
  }
  if (c == '(' || c == '<') return at_end ? Step::kFail : Step::kMore;
  if ((c == '+' || c == '-' || c == '.') && !at_end && only_number_bytes(rest)) {
    return Step::kMore;
  }
  if (inside) return Step::kFail;  // an array or dictionary that does not parse
  rest.remove_prefix(1);
  return Step::kStray;
}

// Whether the operand at the front of `rest`, whose parse spent the `left` values of the
// operation and failed, failed for want of them: with one more it parses or still runs out. (It
// may instead have taken exactly `left` and then met the end of the data that has arrived.)
bool runs_out(BytesView rest, std::uint64_t left) {
  std::uint64_t more = left + 1;
  return parser::object_value(rest, 0, /*allow_reference=*/false, &more).has_value() || more == 0;
}

// Skips space and comments, then reads one token of the operation `out` from `rest`. `at_end`
// says that no data follows `rest`: a token that reaches the end of `rest` is then complete.
// On kMore only the space before the token is consumed.
Step step(BytesView& rest, Operation& out, Progress& p, bool at_end) {
  if (p.over) return count_step(rest, out, p, at_end);
  if (!skip_space(rest)) return at_end ? Step::kFail : Step::kMore;
  if (rest.empty()) {
    if (!at_end) return Step::kMore;
    return out.operands.empty() ? Step::kEnd : Step::kFail;
  }
  const auto c = static_cast<unsigned char>(rest.front());
  if (may_start_operand(c)) {
    BytesView token = rest;
    // A token read again once more data has come takes its values once.
    const std::uint64_t before = p.values_left;
    if (auto operand = parser::object_value(token, 0, /*allow_reference=*/false, &p.values_left)) {
      if (token.empty() && !at_end) {
        p.values_left = before;
        return Step::kMore;
      }
      out.operands.push_back(std::move(*operand));
      rest = token;
      return Step::kOperand;
    }
    const bool exhausted = p.values_left == 0 && runs_out(rest, before);
    p.values_left = before;
    if (exhausted) {
      // Too many values: the operands are dropped (their memory too), and the rest of the
      // operation, from this operand on, is counted up to its operator.
      p.over = limits::kMaxOperationValues - before;
      std::vector<Object>().swap(out.operands);
      return count_step(rest, out, p, at_end);
    }
  }
  if (is_operator_byte(c)) return read_operator(rest, out, at_end);
  // A string, array or dictionary that does not parse: it may end later, or never does.
  if (c == '(' || c == '<' || c == '[') return at_end ? Step::kFail : Step::kMore;
  if ((c == '+' || c == '-' || c == '.') && !at_end && only_number_bytes(rest)) {
    return Step::kMore;
  }
  rest.remove_prefix(1);
  return Step::kStray;
}

// "262144" as "262,144".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

OperationReader::OperationReader(BytesView bytes) : rest_(bytes) {}

bool OperationReader::next(Operation& out) {
  out.operands.clear();
  Progress progress;
  while (true) {
    switch (step(rest_, out, progress, /*at_end=*/true)) {
      case Step::kOperand:
        continue;
      case Step::kStray:
        ++skipped_;
        continue;
      case Step::kOperator:
        values_ = progress.values();
        over_limit_ = progress.over.value_or(0);
        return true;
      case Step::kMore:
      case Step::kEnd:
      case Step::kFail:
        rest_ = {};
        return false;
    }
  }
}

StreamingOperationReader::StreamingOperationReader(Refill refill, std::size_t max_token)
    : refill_(std::move(refill)), max_token_(max_token) {}

bool StreamingOperationReader::more(std::size_t at_least) {
  if (eof_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  std::size_t before = buffer_.size();
  std::size_t wanted = before + std::max<std::size_t>(at_least, 1);
  while (buffer_.size() < wanted) {
    if (!refill_(buffer_)) {
      eof_ = true;
      break;
    }
  }
  return buffer_.size() > before;
}

bool StreamingOperationReader::next(Operation& out) {
  if (done_) return false;
  out.operands.clear();
  Progress progress;
  while (true) {
    BytesView view(buffer_.data() + pos_, buffer_.size() - pos_);
    BytesView rest = view;
    Step s = step(rest, out, progress, eof_);
    // What the step consumed is never held again: the space and stray bytes before a token,
    // and each operand once read.
    pos_ += view.size() - rest.size();
    switch (s) {
      case Step::kOperand:
        continue;
      case Step::kStray:
        ++skipped_;
        continue;
      case Step::kOperator:
        values_ = progress.values();
        over_limit_ = progress.over.value_or(0);
        return true;
      case Step::kMore:
        if (rest.size() > max_token_) {
          gave_up_ = done_ = true;
          return false;
        }
        // Read again once what is held has doubled (or passed the limit), so that a long token
        // is parsed a few times, not once per piece; at the end of the content it is read as it
        // stands.
        more(std::min(rest.size(), max_token_ - rest.size() + 1));
        continue;
      case Step::kEnd:
      case Step::kFail:
        done_ = true;
        return false;
    }
  }
}

Result<Content> Content::decode(BytesView bytes) {
  Content content;
  OperationReader reader(bytes);
  Operation op;
  while (reader.next(op)) {
    if (reader.over_limit() > 0) {
      content.over_limit.push_back(reader.over_limit());
    } else {
      content.operations.push_back(op);
    }
  }
  content.skipped = reader.skipped();
  return content;
}

std::string over_limit_text(std::uint64_t values) {
  return "content stream: an operation of " + grouped(values) + " values, past the limit of " +
         grouped(limits::kMaxOperationValues) + ", was skipped";
}

}  // namespace pdfweave::content
