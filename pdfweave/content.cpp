#include "pdfweave/content.hpp"

#include <algorithm>
#include <optional>

#include "pdfweave/lexer.hpp"
#include "pdfweave/parser.hpp"

namespace pdfweave::content {
namespace {

// Content space is narrower than PDF white space: NUL and form feed are not part of it.
bool is_content_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void content_space(BytesView& in) {
  std::size_t n = 0;
  while (n < in.size() && is_content_space(static_cast<unsigned char>(in[n]))) ++n;
  in.remove_prefix(n);
}

bool is_operator_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '\'' || c == '"';
}

// Whether an operand, an operator or a comment can start with `c`. An operation that fails at
// any other byte fails whatever follows it.
bool may_start_operation(unsigned char c) {
  return is_operator_byte(c) || lexer::is_digit(c) || c == '+' || c == '-' || c == '.' ||
         c == '/' || c == '(' || c == '<' || c == '[' || c == '%';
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

// One operation; false (with `in` untouched) when none parses. `cut`, when given, is set when
// the operation reaches the end of the data and might go on past it (its operator ends there,
// or its image data has no end yet). `mendable`, when given, is set on a failure that more
// data after `in` might mend: the operation stopped at the end of the data, or at a byte that
// starts an operand that may end later (a string, an array); not at a byte that starts nothing.
bool operation(BytesView& in, Operation& out, bool* cut = nullptr, bool* mendable = nullptr) {
  BytesView rest = in;
  while (lexer::comment(rest)) {
  }
  out.operands.clear();
  std::uint64_t values = limits::kMaxOperationValues;
  while (auto operand = parser::object_value(rest, 0, /*allow_reference=*/false, &values)) {
    out.operands.push_back(std::move(*operand));
    content_space(rest);
  }
  if (values == 0) {  // too many values: the operation is not read, however it goes on
    if (mendable != nullptr) *mendable = false;
    return false;
  }
  std::size_t n = 0;
  while (n < rest.size() && is_operator_byte(static_cast<unsigned char>(rest[n]))) ++n;
  if (n == 0) {
    if (mendable != nullptr)
      *mendable = rest.empty() || may_start_operation(static_cast<unsigned char>(rest[0]));
    return false;
  }
  out.operator_.assign(rest.substr(0, n));
  rest.remove_prefix(n);
  bool open = rest.empty();
  if (out.operator_ == "ID") {
    open = !skip_image_data(rest, out.operands);
  } else {
    content_space(rest);
  }
  if (cut != nullptr) *cut = open;
  in = rest;
  return true;
}

}  // namespace

OperationReader::OperationReader(BytesView bytes) : rest_(bytes) { content_space(rest_); }

bool OperationReader::next(Operation& out) {
  if (rest_.empty()) return false;
  if (operation(rest_, out)) return true;
  rest_ = {};
  return false;
}

StreamingOperationReader::StreamingOperationReader(Refill refill) : refill_(std::move(refill)) {}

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
  while (true) {
    BytesView view(buffer_.data() + pos_, buffer_.size() - pos_);
    // Space before an operation (OperationReader skips it at the start and after each one), so
    // that a long run of it is not held.
    content_space(view);
    pos_ = buffer_.size() - view.size();
    if (view.empty()) {
      if (more(1)) continue;
      done_ = true;
      return false;
    }
    BytesView rest = view;
    bool cut = false;
    bool mendable = false;
    bool parsed = operation(rest, out, &cut, &mendable);
    // An operation that reaches the end of what has arrived, or fails where more data may mend
    // it, may go on in the next pieces: it is read again once what is held has doubled, so that
    // a long operation is parsed a few times, not once per piece. A failure that no data can
    // mend (a byte that starts nothing) is final at once: the rest of the content is not read.
    if ((parsed ? cut : mendable) && more(view.size())) continue;
    if (!parsed) {
      done_ = true;
      return false;
    }
    pos_ += view.size() - rest.size();
    return true;
  }
}

Result<Content> Content::decode(BytesView bytes) {
  Content content;
  OperationReader reader(bytes);
  Operation op;
  while (reader.next(op)) content.operations.push_back(op);
  return content;
}

}  // namespace pdfweave::content
