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
  std::vector<Object> operands;
  while (auto operand = parser::object_value(rest, 0, /*allow_reference=*/false)) {
    operands.push_back(std::move(*operand));
    content_space(rest);
  }
  std::size_t n = 0;
  while (n < rest.size() && is_operator_byte(static_cast<unsigned char>(rest[n]))) ++n;
  if (n == 0) return false;
  out.operator_ = std::string(rest.substr(0, n));
  out.operands = std::move(operands);
  rest.remove_prefix(n);
  content_space(rest);
  in = rest;
  return true;
}

}  // namespace

Result<Content> Content::decode(BytesView bytes) {
  Content content;
  content_space(bytes);
  Operation op;
  while (operation(bytes, op)) content.operations.push_back(std::move(op));
  return content;
}

}  // namespace pdfweave::content
