/*
 * Checks the text of multi-row INSERT statements and the number of rows that fit one statement.
 * The first tests need no database; the last feeds max_rows() into sql() and lets SQLite confirm
 * that the result is the largest it accepts.
 */
#include "platform/sqlite/values_builder.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/tests/database_fixture.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::sqlite {
namespace {

TEST(ValuesBuilder, WritesOneGroupOfPlaceholdersPerRow) {
  // The prefix ends with a space and the suffix begins with one, because the builder puts its
  // VALUES list directly between them.
  ValuesBuilder builder("INSERT INTO t (a, b, c) ", 3, " ON CONFLICT (a) DO NOTHING");
  EXPECT_EQ(builder.sql(1), "INSERT INTO t (a, b, c) VALUES (?, ?, ?) ON CONFLICT (a) DO NOTHING");
  EXPECT_EQ(builder.sql(2),
            "INSERT INTO t (a, b, c) VALUES (?, ?, ?), (?, ?, ?) ON CONFLICT (a) DO NOTHING");
  EXPECT_EQ(ValuesBuilder("INSERT INTO t (a) ", 1).sql(3), "INSERT INTO t (a) VALUES (?), (?), (?)");
}

struct MaxRowsCase {
  int limit;
  std::size_t columns;
  std::size_t rows;
};

// MaxRowsCase has no `name` member, so the fixture header's PrintTo template doesn't apply to it.
void PrintTo(const MaxRowsCase& c, std::ostream* os) {
  *os << "limit " << c.limit << ", " << c.columns << " columns";
}

class ValuesBuilderMaxRows : public ::testing::TestWithParam<MaxRowsCase> {};

TEST_P(ValuesBuilderMaxRows, FitsTheParameterLimit) {
  const MaxRowsCase& c = GetParam();
  EXPECT_EQ(ValuesBuilder("INSERT INTO t ", c.columns).max_rows(c.limit), c.rows);
}

// The result is the limit divided by the columns, rounded down: 29 / 10 gives 2. It never drops
// below 1, even for limits 5 and 0, where a single row already needs more parameters than allowed.
INSTANTIATE_TEST_SUITE_P(Limits, ValuesBuilderMaxRows,
                         ::testing::Values(MaxRowsCase{32766, 10, 3276}, MaxRowsCase{999, 10, 99},
                                           MaxRowsCase{30, 10, 3}, MaxRowsCase{29, 10, 2},
                                           MaxRowsCase{5, 10, 1}, MaxRowsCase{0, 10, 1}));

TEST(ValuesBuilder, StatementWithMaxRowsPreparesAtTheLimit) {
  platform::testing::TempDir dir;
  ConnectOptions options;
  options.path = (dir / "t.db").string();
  options.create_if_missing = true;
  ASSERT_OK_AND_ASSIGN(Connection connection, Connection::open(options));
  ASSERT_OK(connection.execute_script("CREATE TABLE t (a, b, c)"));
  // 10 is not a multiple of 3, so rounding matters: three rows use 9 parameters and fit, while a
  // fourth would need 12.
  connection.set_variable_limit(10);
  ValuesBuilder builder("INSERT INTO t (a, b, c) ", 3);
  std::size_t rows = builder.max_rows(connection.variable_limit());
  ASSERT_EQ(rows, 3u);
  EXPECT_OK(connection.prepare(builder.sql(rows)));
  EXPECT_ERROR_CONTAINS(connection.prepare(builder.sql(rows + 1)), "too many SQL variables");
}

}  // namespace
}  // namespace platform::sqlite
