/*
 * Opens real database files and checks what callers get back: parsed URLs, error codes and
 * messages, locking, rollback and limits. URL parsing runs as a table of cases through one
 * parameterized body and touches no file. The other tests each make their own temporary folder,
 * build options with options_for() and open one or two connections on it, so no state passes
 * between tests. Many of them depend on scope: a connection or transaction is dropped at the end
 * of an inner block, and the lines after the block check what that left behind.
 */
#include "platform/sqlite/connection.hpp"

#include <sqlite3.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sqlite/tests/database_fixture.hpp"
#include "platform/sqlite/transaction.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::sqlite {
namespace {

std::string journal_mode(Connection& connection) {
  auto statement = connection.prepare("PRAGMA journal_mode");
  if (!statement) return "<" + statement.error().message() + ">";
  auto mode = statement->fetch_one([](const Row& row) { return row.get<std::string>("journal_mode"); });
  return mode ? *mode : "<" + mode.error().message() + ">";
}

struct UrlCase {
  const char* name;
  const char* url;
  const char* path;  // null: the URL is refused
};

class ConnectUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ConnectUrl, ParsesThePathOrRefuses) {
  const UrlCase& c = GetParam();
  auto options = ConnectOptions::from_url(c.url);
  if (c.path == nullptr) {
    EXPECT_ERROR_CODE(options, ErrorKind::kConfiguration);
  } else {
    ASSERT_OK(options);
    EXPECT_EQ(options->path, c.path);
    // A URL alone must not permit creating a file; otherwise a mistyped path would open as a new,
    // empty database instead of failing.
    EXPECT_FALSE(options->create_if_missing);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ConnectUrl,
    ::testing::Values(UrlCase{"Absolute", "sqlite:///home/a/zorv/database.db", "/home/a/zorv/database.db"},
                      UrlCase{"NoSlashes", "sqlite:data.db", "data.db"},
                      UrlCase{"KeepsOddCharacters", "sqlite:///tmp/a b?c%20d#e.db", "/tmp/a b?c%20d#e.db"},
                      UrlCase{"OtherScheme", "postgres://localhost/db", nullptr},
                      UrlCase{"NoPath", "sqlite://", nullptr},
                      UrlCase{"Empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, MissingFileIsCreatedOnlyWhenAsked) {
  TempDir dir;
  auto refused = Connection::open(options_for(dir, /*create=*/false));
  ASSERT_FALSE(refused.has_value());
  // The low byte of an SQLite result code is the primary code; the higher bits carry the extended
  // reason. For example 526 & 0xff is 14, SQLITE_CANTOPEN, so the check holds whichever extended
  // reason is reported.
  EXPECT_EQ(refused.error().sqlite_code() & 0xff, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir / "test.db"));

  ASSERT_OK(Connection::open(options_for(dir, /*create=*/true)));
  EXPECT_TRUE(std::filesystem::exists(dir / "test.db"));
}

TEST(Connection, WalModeStaysRecordedInTheFile) {
  TempDir dir;
  ConnectOptions wal = options_for(dir);
  wal.journal_mode = JournalMode::kWal;
  {
    ASSERT_OK_AND_ASSIGN(Connection first, Connection::open(wal));
    EXPECT_EQ(journal_mode(first), "wal");
  }
  // These options don't ask for WAL, so the mode read below has to come from the file, and opening
  // must not switch it back.
  ASSERT_OK_AND_ASSIGN(Connection later, Connection::open(options_for(dir, /*create=*/false)));
  EXPECT_EQ(journal_mode(later), "wal");
}

TEST(Connection, ForeignKeysAreEnforced) {
  TempDir dir;
  ASSERT_OK_AND_ASSIGN(Connection connection, Connection::open(options_for(dir)));
  ASSERT_OK(connection.execute_script(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id));"));
  // SQLite by default leaves foreign-key checks off on a new connection, so this refusal depends
  // on open() having turned them on. The parent table is empty, so 7 refers to nothing.
  auto refused = connection.execute("INSERT INTO child (parent_id) VALUES (?)", 7);
  ASSERT_FALSE(refused.has_value());
  // Compared without a mask, unlike the missing-file test: this passes only if the connection
  // reports extended result codes, since the primary code would be plain SQLITE_CONSTRAINT.
  EXPECT_EQ(refused.error().sqlite_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_EQ(refused.error().message(), "FOREIGN KEY constraint failed");
}

TEST(Connection, WriterBeyondTheBusyTimeoutSeesDatabaseIsLocked) {
  TempDir dir;
  ConnectOptions options = options_for(dir);
  options.journal_mode = JournalMode::kWal;
  // The blocked writer waits this long before it fails, so a short timeout keeps the test quick.
  options.busy_timeout = std::chrono::milliseconds(20);
  ASSERT_OK_AND_ASSIGN(Connection holder, Connection::open(options));
  ASSERT_OK(holder.execute_script("CREATE TABLE t (x INTEGER)"));
  ASSERT_OK_AND_ASSIGN(Connection other, Connection::open(options));

  ASSERT_OK_AND_ASSIGN(Transaction transaction, Transaction::begin(holder));
  // From this insert until the commit, `holder` owns the only write lock that SQLite grants per
  // database.
  ASSERT_OK(holder.execute("INSERT INTO t (x) VALUES (1)"));
  auto blocked = other.execute("INSERT INTO t (x) VALUES (2)");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "database is locked");

  // Readers still proceed while the writer holds the lock.
  ASSERT_OK_AND_ASSIGN(Statement count, other.prepare("SELECT count(*) AS n FROM t"));
  // In WAL mode a reader sees the last committed state: 0 rows, not the uncommitted one.
  EXPECT_EQ(*count.fetch_one([](const Row& row) { return row.get<std::int64_t>("n"); }), 0);
  ASSERT_OK(transaction.commit());
}

TEST(Connection, PrepareTakesExactlyOneStatement) {
  TempDir dir;
  ASSERT_OK_AND_ASSIGN(Connection connection, Connection::open(options_for(dir)));
  // Two statements and none at all are both refused as configuration errors, while a comment after
  // the semicolon doesn't count as a second statement. Malformed SQL instead carries SQLite's own
  // message.
  EXPECT_ERROR_CODE(connection.prepare("SELECT 1; SELECT 2"), ErrorKind::kConfiguration);
  EXPECT_ERROR_CODE(connection.prepare("  -- nothing"), ErrorKind::kConfiguration);
  EXPECT_OK(connection.prepare("SELECT 1; -- trailing comment\n"));
  EXPECT_ERROR_CONTAINS(connection.prepare("SELEC 1"), "syntax error");
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  ASSERT_OK_AND_ASSIGN(Connection connection, Connection::open(options_for(dir)));
  ASSERT_OK(connection.execute_script("CREATE TABLE t (x INTEGER)"));
  {
    ASSERT_OK_AND_ASSIGN(Transaction dropped, Transaction::begin(connection));
    ASSERT_OK(connection.execute("INSERT INTO t (x) VALUES (1)"));
  }
  // `dropped` left its block without a commit, so its destructor must have rolled back. An open
  // transaction here would also make the next begin fail, as SQLite doesn't nest BEGIN.
  EXPECT_FALSE(connection.in_transaction());
  {
    ASSERT_OK_AND_ASSIGN(Transaction kept, Transaction::begin(connection));
    ASSERT_OK(connection.execute("INSERT INTO t (x) VALUES (2)"));
    ASSERT_OK(kept.commit());
  }
  ASSERT_OK_AND_ASSIGN(Statement all, connection.prepare("SELECT x FROM t"));
  auto values = all.fetch_all([](const Row& row) { return row.get<std::int64_t>("x"); });
  ASSERT_OK(values);
  EXPECT_THAT(*values, ::testing::ElementsAre(2));
}

TEST(Connection, CloseReportsAStatementStillAlive) {
  TempDir dir;
  ASSERT_OK_AND_ASSIGN(Connection connection, Connection::open(options_for(dir)));
  ASSERT_OK_AND_ASSIGN(Statement statement, connection.prepare("SELECT 1"));
  // SQLite refuses to close a handle that still has unfinalized statements, and `statement` lives
  // until the end of the test. Code that closes a connection explicitly must destroy its
  // statements first to avoid this error.
  auto closed = std::move(connection).close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().sqlite_code(), SQLITE_BUSY);
}

TEST(Connection, VariableLimitCanBeLowered) {
  TempDir dir;
  ASSERT_OK_AND_ASSIGN(Connection connection, Connection::open(options_for(dir)));
  EXPECT_GE(connection.variable_limit(), 999);
  // The limit is checked while SQL is being prepared, so three placeholders pass and the fourth
  // fails before anything is bound or run.
  connection.set_variable_limit(3);
  EXPECT_EQ(connection.variable_limit(), 3);
  EXPECT_OK(connection.prepare("SELECT ?, ?, ?"));
  EXPECT_ERROR_CONTAINS(connection.prepare("SELECT ?, ?, ?, ?"), "too many SQL variables");
}

}  // namespace
}  // namespace platform::sqlite
