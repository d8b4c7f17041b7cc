#pragma once
// The engine's SQL dialect and statement parsing for filter and expression texts.
//
// VrellDialect is the generic dialect with three rules of its own: names start with an ASCII
// letter, any other Unicode alphabetic character, "_", "#" or "@"; continue with those, the
// digits and "$"; and only the backtick quotes a name, so text in double quotes is a string.
// Debug form: "VrellDialect(GenericDialect)".
//
// parse_statement(text): tokenises with VrellDialect, drops every "=" that directly follows
// another "=" (so "a == 1" and "a === 1" read as "a = 1"), and parses one statement. Tokenizer
// and parser errors become IO errors carrying their text.
//
// parse_expression(text): the same tokens and rule, one expression from the start of the text,
// and the text that follows it (empty when the expression takes it all).
//
// Thread-safety: the dialect is immutable; both parses are pure functions.

#include <string>
#include <string_view>

#include "platform/sql/ast.hpp"
#include "platform/sql/dialect.hpp"
#include "platform/sql/query.hpp"
#include "vrell_core/result.hpp"

namespace vrell::utils::sql {

class VrellDialect final : public platform::sql::Dialect {
 public:
  bool is_identifier_start(char32_t c) const override;
  bool is_identifier_part(char32_t c) const override;
  bool is_delimited_identifier_start(char32_t c) const override { return c == '`'; }
  std::string debug() const override { return "VrellDialect(" + generic_.debug() + ")"; }

 private:
  platform::sql::GenericDialect generic_;
};

[[nodiscard]] vrell_core::Result<platform::sql::Statement> parse_statement(std::string_view text);

struct ParsedExpression {
  platform::sql::ExprPtr expr{};
  std::string rest{};  ///< the text after the expression, trailing blanks cut; empty when none
};
[[nodiscard]] vrell_core::Result<ParsedExpression> parse_expression(std::string_view text);

}  // namespace vrell::utils::sql
