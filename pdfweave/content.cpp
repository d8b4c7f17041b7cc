#include "pdfweave/content.hpp"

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

// One operation; false (with `in` untouched) when none parses.
bool operation(BytesView& in, Operation& out) {
  BytesView rest = in;
  while (lexer::comment(rest)) {
  }
  out.operands.clear();
  std::uint64_t values = limits::kMaxOperationValues;
  while (auto operand = parser::object_value(rest, 0, /*allow_reference=*/false, &values)) {
    out.operands.push_back(std::move(*operand));
    content_space(rest);
  }
  if (values == 0) return false;  // too many values: the operation is not read
  std::size_t n = 0;
  while (n < rest.size() && is_operator_byte(static_cast<unsigned char>(rest[n]))) ++n;
  if (n == 0) return false;
  out.operator_.assign(rest.substr(0, n));
  rest.remove_prefix(n);
  content_space(rest);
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

Result<Content> Content::decode(BytesView bytes) {
  Content content;
  OperationReader reader(bytes);
  Operation op;
  while (reader.next(op)) content.operations.push_back(op);
  return content;
}

}  // namespace pdfweave::content
