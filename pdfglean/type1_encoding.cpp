/*
 * Cuts a font program down to its clear text, scans tokens to the first /Encoding, then either
 * copies the standard table or collects the puts of an array. The scan runs forward once, so each
 * stage starts where the one before it stopped.
 */
#include "pdfglean/type1_encoding.hpp"

#include <deque>

#include "pdfglean/encodings.hpp"
#include "pdfglean/ps_lexer.hpp"

namespace pdfglean {
namespace {

using ps::Token;
using ps::TokenKind;

// The clear-text part of a PFA or PFB program: up to "eexec", without PFB segment headers.
std::string clear_text(std::string_view program) {
  std::string text;
  if (program.size() >= 6 && static_cast<unsigned char>(program[0]) == 0x80 && program[1] == 1) {
    // Little-endian: 64 00 00 00 is 100. The top byte is widened before its shift to keep it out
    // of the sign bit of an int.
    uint32_t len = static_cast<unsigned char>(program[2]) |
                   (static_cast<unsigned char>(program[3]) << 8) |
                   (static_cast<unsigned char>(program[4]) << 16) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(program[5])) << 24);
    // Keeps the first segment only; substr shortens a length that runs past the data.
    text = std::string(program.substr(6, len));
  } else {
    text = std::string(program);
  }
  if (auto e = text.find("eexec"); e != std::string::npos) text.resize(e);
  return text;
}

}  // namespace

std::expected<std::map<uint32_t, std::string>, std::string> read_type1_encoding(
    std::string_view program) {
  std::string text = clear_text(program);
  ps::Lexer lex(text);
  std::optional<Token> t;
  while ((t = lex.next()) && !(t->kind == TokenKind::Name && t->text == "Encoding")) {
  }
  if (!t) return std::unexpected(std::string("no /Encoding in font program"));
  std::map<uint32_t, std::string> out;
  auto first = lex.next();
  if (first && first->kind == TokenKind::Operator && first->text == "StandardEncoding") {
    for (uint32_t code = 0; code < 256; ++code)
      if (!STANDARD_ENCODING[code].empty()) out.emplace(code, STANDARD_ENCODING[code]);
    return out;
  }
  // "256 array 0 1 255 {1 index exch /.notdef put} for dup 32 /space put ... readonly def":
  // only the last four tokens matter ("dup code /name put").
  std::deque<Token> window;
  // Starts from a copy of the token already read, which leaves first intact for the check after
  // the loop.
  for (t = first; t; t = lex.next()) {
    if (t->kind == TokenKind::Operator && (t->text == "def" || t->text == "readonly")) break;
    window.push_back(std::move(*t));
    if (window.size() > 4) window.pop_front();
    std::size_t n = window.size();
    // With dup, 32, /space and put in the window, code 32 gets "space". A later put for the same
    // code replaces the name.
    if (n == 4 && window[3].kind == TokenKind::Operator && window[3].text == "put" &&
        window[2].kind == TokenKind::Name && window[0].text == "dup") {
      auto code = ps::as_integer(window[1]);
      if (code && *code >= 0 && *code < 256 && window[2].text != ".notdef")
        out.insert_or_assign(static_cast<uint32_t>(*code), window[2].text);
    }
  }
  // An array that names no glyph is valid and gives an empty map; its leading number, as in "256
  // array", tells it from an unsupported form.
  if (out.empty() && !(first && first->kind == TokenKind::Number))
    return std::unexpected(std::string("unsupported /Encoding in font program"));
  return out;
}

}  // namespace pdfglean
