/*
 * Follows values through a statement in both directions: bound as parameters, stored by SQLite,
 * and read back through Row. The fixture adds one table to the fresh database, and read_one()
 * covers the common path of preparing a query and mapping its single row. The remaining tests hold
 * on to a statement to check what happens between runs: resetting after a failure, rebinding, and
 * errors for a bad index or a missing row.
 */
#include "platform/sqlite/statement.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sqlite/tests/database_fixture.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::sqlite {
namespace {

// One table with a column of each storage class and one row per test written by the test.
class StatementTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A failed ASSERT in the base SetUp() returns only from that function. Without this check the
    // next line would use an empty connection_.
    if (HasFatalFailure()) return;
    ASSERT_OK(connection_->execute_script(
        "CREATE TABLE t (i INTEGER, f REAL, s TEXT, b BLOB, flag BOOLEAN, maybe TEXT)"));
  }

  // Runs `select` (one row expected) and reads it with `read`.
  template <typename Read>
  auto read_one(std::string_view select, Read read) {
    auto statement = connection_->prepare(select);
    EXPECT_TRUE(statement.has_value());
    return statement->fetch_one(read);
  }
};

TEST_F(StatementTest, BoundValuesReadBackWithTheirTypes) {
  const Blob bytes = {0, 1, 254, 255};
  const std::optional<std::string> nothing;
  // The integer is -(2^53 + 1), which a double can't represent, so a detour through floating point
  // would come back as ...992. The explicit length 7 keeps the NUL in the text: "héllo" takes 6
  // bytes in UTF-8 and the NUL is the seventh. The empty optional is stored as NULL.
  ASSERT_OK(connection_->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                                 std::int64_t{-9007199254740993}, 2.5, std::string("héllo\0x", 7),
                                 bytes, true, nothing));
  // The checks run inside the mapper because the row is valid only there. The returned true merely
  // says that the mapper reached its end.
  auto row = read_one("SELECT * FROM t", [](const Row& r) -> Result<bool> {
    EXPECT_EQ(*r.get<std::int64_t>("i"), -9007199254740993);
    EXPECT_EQ(*r.get<double>("f"), 2.5);
    EXPECT_EQ(*r.get<std::string>("s"), std::string("héllo\0x", 7));
    EXPECT_EQ(*r.get<Blob>("b"), (Blob{0, 1, 254, 255}));
    EXPECT_EQ(*r.get<bool>("flag"), true);
    EXPECT_EQ(*r.get<std::optional<std::string>>("maybe"), std::nullopt);
    EXPECT_EQ(*r.get<std::optional<std::int64_t>>("i"), -9007199254740993);
    return true;
  });
  ASSERT_OK(row);
}

struct DecodeCase {
  const char* name;
  const char* select;   // one row, one column "c"
  const char* message;  // expected part of the error
};

class StrictDecode : public StatementTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(StrictDecode, RefusesValuesThatDoNotFit) {
  const DecodeCase& c = GetParam();
  auto result = read_one(c.select, [](const Row& r) -> Result<std::int32_t> {
    return r.get<std::int32_t>("c");
  });
  EXPECT_ERROR_CONTAINS(result, c.message);
}

// Strict reads don't convert: the text '12' is refused although it looks like a number. 2147483648
// and -2147483649 lie one step outside the 32-bit range; SQLite's 64-bit integers hold them, so
// the refusal comes from the narrowing on read.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictDecode,
    ::testing::Values(DecodeCase{"Null", "SELECT NULL AS c", "unexpected NULL, expected INTEGER"},
                      DecodeCase{"Text", "SELECT '12' AS c", "expected INTEGER, found TEXT"},
                      DecodeCase{"Float", "SELECT 1.5 AS c", "expected INTEGER, found FLOAT"},
                      DecodeCase{"TooBig", "SELECT 2147483648 AS c", "out of the 32-bit range"},
                      DecodeCase{"TooSmall", "SELECT -2147483649 AS c", "out of the 32-bit range"},
                      DecodeCase{"MissingColumn", "SELECT 1 AS other", "no column named \"c\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatementTest, LenientReadsFallBackToDefaults) {
  auto row = read_one("SELECT NULL AS n, 'x' AS s, 3 AS i", [](const Row& r) -> Result<bool> {
    // NULL, a value of another type and a missing column all give the type's default. The integer
    // 3 read as a string gives "" and not "3", so the lenient read doesn't convert either.
    EXPECT_EQ(r.get_or_default<std::int64_t>("n"), 0);
    EXPECT_EQ(r.get_or_default<std::int64_t>("s"), 0);
    EXPECT_EQ(r.get_or_default<std::int64_t>("absent"), 0);
    EXPECT_EQ(r.get_or_default<std::string>("i"), "");
    EXPECT_EQ(r.get_or_default<std::int64_t>("i"), 3);
    return true;
  });
  ASSERT_OK(row);
}

TEST_F(StatementTest, FetchOneWithoutRowsIsRowNotFound) {
  auto statement = connection_->prepare("SELECT i FROM t WHERE i = ?");
  ASSERT_OK(statement);
  ASSERT_OK(statement->bind(1, 42));
  EXPECT_ERROR_CODE(statement->fetch_one([](const Row& r) { return r.get<std::int64_t>("i"); }),
                    ErrorKind::kRowNotFound);
}

TEST_F(StatementTest, FetchAllStopsAtTheFirstBadRow) {
  ASSERT_OK(connection_->execute_script(
      "INSERT INTO t (i) VALUES (1); INSERT INTO t (i) VALUES (NULL); INSERT INTO t (i) VALUES (3)"));
  // Ordering by rowid fixes the insertion order, so the NULL comes second: after one good row and
  // before another.
  auto statement = connection_->prepare("SELECT i FROM t ORDER BY rowid");
  ASSERT_OK(statement);
  EXPECT_ERROR_CODE(statement->fetch_all([](const Row& r) { return r.get<std::int64_t>("i"); }),
                    ErrorKind::kColumnDecode);
  // The statement was reset and can run again with a lenient mapping.
  auto all = statement->fetch_all([](const Row& r) { return r.get_or_default<std::int64_t>("i"); });
  ASSERT_OK(all);
  EXPECT_THAT(*all, ::testing::ElementsAre(1, 0, 3));
}

TEST_F(StatementTest, ParametersAreNeverSql) {
  // Pasted into the SQL text, this value would end the string literal and add a second statement.
  // Bound as a parameter it comes back unchanged, and the SELECT shows that the table still
  // exists.
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_OK(connection_->execute("INSERT INTO t (s) VALUES (?)", hostile));
  auto stored = read_one("SELECT s FROM t", [](const Row& r) { return r.get<std::string>("s"); });
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, hostile);
}

TEST_F(StatementTest, StatementRunsAgainWithNewBindings) {
  auto insert = connection_->prepare("INSERT INTO t (i, s) VALUES (?, ?)");
  ASSERT_OK(insert);
  for (int i = 0; i < 3; ++i) {
    // bind_borrowed() doesn't copy, so `text` has to outlive the run. execute() resets the
    // statement before the iteration ends, and the next iteration binds a new string before
    // running again.
    std::string text = "row " + std::to_string(i);
    ASSERT_OK(insert->bind(1, i));
    ASSERT_OK(insert->bind_borrowed(2, text));
    ASSERT_OK_AND_ASSIGN(std::uint64_t changed, insert->execute());
    EXPECT_EQ(changed, 1u);
  }
  // The statement has two parameters, so index 3 is refused by SQLite when binding, not later when
  // running.
  EXPECT_ERROR_CONTAINS(insert->bind(3, 1), "out of range");
  auto texts = connection_->prepare("SELECT s FROM t ORDER BY i");
  ASSERT_OK(texts);
  auto all = texts->fetch_all([](const Row& r) { return r.get<std::string>("s"); });
  ASSERT_OK(all);
  EXPECT_THAT(*all, ::testing::ElementsAre("row 0", "row 1", "row 2"));
}

}  // namespace
}  // namespace platform::sqlite
