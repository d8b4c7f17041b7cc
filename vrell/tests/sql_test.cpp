/*
 * Checks how SQL text is read: which characters the dialect takes in names, and how
 * parse_statement normalises or rejects a statement, seen by printing the result back with to_sql.
 */
#include "vrell/utils/sql.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"

namespace vrell::utils::sql {
namespace {

TEST(VrellDialectTest, NameCharacters) {
  const VrellDialect d;
  for (char32_t c : {U'a', U'Z', U'_', U'#', U'@', U'é', U'ж'})
    EXPECT_TRUE(d.is_identifier_start(c));
  for (char32_t c : {U'1', U'$', U'`', U'"', U'-'}) EXPECT_FALSE(d.is_identifier_start(c));
  // Digits and the dollar sign may continue a name but not begin one.
  EXPECT_TRUE(d.is_identifier_part(U'1'));
  EXPECT_TRUE(d.is_identifier_part(U'$'));
  EXPECT_TRUE(d.is_delimited_identifier_start(U'`'));
  EXPECT_FALSE(d.is_delimited_identifier_start(U'"'));
  EXPECT_EQ(d.debug(), "VrellDialect(GenericDialect)");
}

TEST(ParseStatementTest, JoinsAdjacentEqualsSigns) {
  ASSERT_OK_AND_ASSIGN(auto a, parse_statement("SELECT 1 FROM t WHERE a == 1"));
  // A run of adjacent signs collapses into one, whatever its length. A space keeps them apart, and
  // the second is then refused.
  ASSERT_OK_AND_ASSIGN(auto b, parse_statement("SELECT 1 FROM t WHERE a ==== 1"));
  EXPECT_EQ(a.to_sql(), "SELECT 1 FROM t WHERE a = 1");
  EXPECT_EQ(b.to_sql(), "SELECT 1 FROM t WHERE a = 1");
  EXPECT_ERROR_CONTAINS(parse_statement("SELECT 1 FROM t WHERE a = = 1"),
                        "Expected: an expression, found: =");
}

TEST(ParseStatementTest, DoubleQuotesAreStringsAndErrorsAreIo) {
  ASSERT_OK_AND_ASSIGN(auto s, parse_statement("SELECT 1 FROM t WHERE a = \"x\""));
  EXPECT_EQ(s.to_sql(), "SELECT 1 FROM t WHERE a = \"x\"");
  // The reported column counts from 1 and points at the opening quote.
  auto bad = parse_statement("SELECT 1 FROM t WHERE a = 'x");
  EXPECT_ERROR_CODE(bad, vrell_core::error::ErrorKind::IO);
  EXPECT_ERROR_CONTAINS(bad, "Unterminated string literal at Line: 1, Column: 27");
}

}  // namespace
}  // namespace vrell::utils::sql
