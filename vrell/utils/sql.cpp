/*
 * Turns filter and expression texts into parsed SQL. Both parse functions go through tokens_of,
 * which tokenises the whole text under VrellDialect and thins out adjoining equals signs, and then
 * hand the surviving tokens to the platform parser. A failure at either stage comes back as an IO
 * error.
 */
#include "vrell/utils/sql.hpp"

#include <cctype>
#include <vector>

#include "platform/sql/parser.hpp"
#include "platform/sql/tokenizer.hpp"

namespace vrell::utils::sql {

namespace ps = platform::sql;

bool VrellDialect::is_identifier_start(char32_t c) const {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ps::is_alphabetic(c) || c == '_' ||
         c == '#' || c == '@';
}

bool VrellDialect::is_identifier_part(char32_t c) const {
  return is_identifier_start(c) || (c >= '0' && c <= '9') || c == '$';
}

namespace {

vrell_core::Result<std::vector<ps::Token>> tokens_of(std::string_view text) {
  const VrellDialect dialect;
  auto tokens = ps::tokenize(dialect, text);
  if (!tokens) return std::unexpected(vrell_core::Error::io(tokens.error().to_string()));
  std::vector<ps::Token> kept;
  kept.reserve(tokens->size());
  // Where the last run of equals signs ends (line, column after it), when the previous token
  // was one; an equals sign (or "==") that continues the run is dropped.
  bool in_run = false;
  ps::Location equals_end;
  for (auto& t : *tokens) {
    const bool equals = t.kind == ps::TokenKind::kEq || t.kind == ps::TokenKind::kDoubleEq;
    // Adjacency is judged by position: a "==" at column 3 ends at column 5, so an "=" at column 5
    // is dropped while one at column 6 is kept. This must be computed before in_run and equals_end
    // are overwritten below.
    const bool continues = in_run && t.location.line == equals_end.line &&
                           t.location.column == equals_end.column;
    in_run = equals;
    if (equals) {
      const std::uint64_t width = t.kind == ps::TokenKind::kDoubleEq ? 2 : 1;
      equals_end = ps::Location{t.location.line, t.location.column + width};
    }
    if (equals && continues) continue;
    kept.push_back(std::move(t));
  }
  return kept;
}

}  // namespace

vrell_core::Result<ps::Statement> parse_statement(std::string_view text) {
  VRELL_ASSIGN_OR_RETURN(auto tokens, tokens_of(text));
  auto statement = ps::parse_statement(std::move(tokens));
  if (!statement) return std::unexpected(vrell_core::Error::io(statement.error().to_string()));
  return std::move(*statement);
}

vrell_core::Result<ParsedExpression> parse_expression(std::string_view text) {
  VRELL_ASSIGN_OR_RETURN(auto tokens, tokens_of(text));
  auto parsed = ps::parse_leading_expression(std::move(tokens));
  if (!parsed) return std::unexpected(vrell_core::Error::io(parsed.error().to_string()));
  ParsedExpression out{std::move(parsed->expr), {}};
  if (parsed->rest.kind != ps::TokenKind::kEof) {
    // The tail is cut from the original text by offset, so equals signs that tokens_of dropped are
    // still present in it.
    std::string_view rest = text.substr(parsed->rest.location.offset);
    // The cast is needed because std::isspace is undefined for negative values, which non-ASCII
    // bytes are where char is signed.
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) {
      rest.remove_suffix(1);
    }
    out.rest = std::string(rest);
  }
  return out;
}

}  // namespace vrell::utils::sql
