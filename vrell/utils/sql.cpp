#include "vrell/utils/sql.hpp"

#include <optional>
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

vrell_core::Result<ps::Statement> parse_statement(std::string_view text) {
  const VrellDialect dialect;
  auto tokens = ps::tokenize(dialect, text);
  if (!tokens) return std::unexpected(vrell_core::Error::io(tokens.error().to_string()));
  std::vector<ps::Token> kept;
  kept.reserve(tokens->size());
  // Where the last run of equals signs ends (line, column after it), or none; an equals sign
  // (or "==") that continues the run is dropped.
  std::optional<ps::Location> equals_end;
  for (auto& t : *tokens) {
    const bool equals = t.kind == ps::TokenKind::kEq || t.kind == ps::TokenKind::kDoubleEq;
    const bool continues = equals_end && t.location.line == equals_end->line &&
                           t.location.column == equals_end->column;
    if (equals) {
      const std::uint64_t width = t.kind == ps::TokenKind::kDoubleEq ? 2 : 1;
      equals_end = ps::Location{t.location.line, t.location.column + width};
    } else {
      equals_end.reset();
    }
    if (equals && continues) continue;
    kept.push_back(std::move(t));
  }
  auto statement = ps::parse_statement(std::move(kept));
  if (!statement) return std::unexpected(vrell_core::Error::io(statement.error().to_string()));
  return std::move(*statement);
}

}  // namespace vrell::utils::sql
