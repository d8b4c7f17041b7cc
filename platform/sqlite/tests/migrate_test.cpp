/*
 * Runs small migration lists against a fresh database file and inspects both the schema and the
 * _migrations table that run_migrations() keeps. The refusal cases first complete a good run, then
 * alter the bookkeeping with SQL and run the same list again, so the alteration is the only cause
 * of the error. Expected checksums are computed with sha384(), which is itself checked against
 * known digests.
 */
#include "platform/sqlite/migrate.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sqlite/tests/database_fixture.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::sqlite {
namespace {

// kFirst holds two statements to show that one migration may be a whole script. In kBroken the
// first statement succeeds and the second fails on the same table name, which leaves work to undo.
constexpr std::string_view kFirst = "CREATE TABLE a (x INTEGER);\nCREATE INDEX a_x ON a (x);\n";
constexpr std::string_view kSecond = "CREATE TABLE b (y TEXT);";
constexpr std::string_view kBroken = "CREATE TABLE c (z INTEGER);\nCREATE TABLE c (z INTEGER);";

// Writes two digits per byte with a leading zero, so byte 10 becomes "0a" and a 48-byte digest
// always gives 96 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

class MigrateTest : public DatabaseTest {
 protected:
  MigrateTest() : DatabaseTest("m.db") {}

  // Sorted by name, so expectations can list tables in a fixed order. Indexes are filtered out by
  // type. A failed read gives an empty list, which can't match the expectations here, as they all
  // name at least _migrations.
  std::vector<std::string> tables() {
    auto statement = connection_->prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    auto names = statement->fetch_all([](const Row& row) { return row.get<std::string>("name"); });
    return names ? *names : std::vector<std::string>{};
  }

  // The query must name its result column `n`. A failed read gives -1, a value count(*) can't
  // produce, so it never passes for a real count.
  std::int64_t count(std::string_view sql) {
    auto statement = connection_->prepare(sql);
    auto n = statement->fetch_one([](const Row& row) { return row.get<std::int64_t>("n"); });
    return n ? *n : -1;
  }
};

// The migration tests below compute their expected checksums with the same sha384(), so a mistake
// in it would cancel out there. These fixed digests are what ties it to the standard.
TEST(Sha384, MatchesTheStandardVectors) {
  EXPECT_EQ(hex(sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex(sha384("")),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
            "274edebfe76f65fbd51ad2f14898b95b");
}

TEST_F(MigrateTest, AppliesNewMigrationsInVersionOrderAndRecordsThem) {
  // Version 2 is listed before version 1, so the order of the list is not the order of the
  // versions.
  const std::vector<Migration> migrations = {Migration::make(2, "second", kSecond),
                                             Migration::make(1, "first", kFirst)};
  ASSERT_OK(run_migrations(*connection_, migrations));
  EXPECT_THAT(tables(), ::testing::ElementsAre("_migrations", "a", "b"));

  auto statement = connection_->prepare(
      "SELECT version, description, success, checksum, execution_time, installed_on "
      "FROM _migrations ORDER BY version");
  ASSERT_OK(statement);
  // Each row is folded into one string, such as "1 first" followed by the checksum in hex, so a
  // single matcher covers the stable columns. The time columns vary between runs and are only
  // checked loosely; a fast script may well record 0.
  auto rows = statement->fetch_all([](const Row& row) -> Result<std::string> {
    EXPECT_TRUE(*row.get<bool>("success"));
    EXPECT_GE(*row.get<std::int64_t>("execution_time"), 0);
    EXPECT_TRUE(row.get<std::string>("installed_on").has_value());
    return fmt::format("{} {} {}", *row.get<std::int64_t>("version"),
                       *row.get<std::string>("description"), hex(*row.get<Blob>("checksum")));
  });
  ASSERT_OK(rows);
  EXPECT_THAT(*rows, ::testing::ElementsAre("1 first " + hex(sha384(kFirst)),
                                            "2 second " + hex(sha384(kSecond))));
}

TEST_F(MigrateTest, SecondRunOnlyComparesChecksums) {
  const std::vector<Migration> migrations = {Migration::make(1, "first", kFirst)};
  ASSERT_OK(run_migrations(*connection_, migrations));
  // kFirst uses plain CREATE TABLE, so executing it again would fail because table a exists.
  // Success here means the recorded migration was skipped, and the count shows it was not recorded
  // twice.
  ASSERT_OK(run_migrations(*connection_, migrations));
  EXPECT_EQ(count("SELECT count(*) AS n FROM _migrations"), 1);
}

struct BadBookkeepingCase {
  const char* name;
  const char* tamper;   // SQL run after a good first run
  const char* message;  // expected part of the error
};

// Adds only the parameter interface, because MigrateTest already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class MigrateRefuses : public MigrateTest,
                       public ::testing::WithParamInterface<BadBookkeepingCase> {};

TEST_P(MigrateRefuses, BookkeepingThatDisagrees) {
  const std::vector<Migration> migrations = {Migration::make(1, "first", kFirst)};
  ASSERT_OK(run_migrations(*connection_, migrations));
  ASSERT_OK(connection_->execute_script(GetParam().tamper));
  auto result = run_migrations(*connection_, migrations);
  EXPECT_ERROR_CODE(result, ErrorKind::kMigrate);
  EXPECT_ERROR_CONTAINS(result, GetParam().message);
}

// Each case disturbs one thing. The one-byte checksum x'00' can't equal a 48-byte digest; version
// 7 is marked successful, so only its absence from the list is wrong; and the last case keeps the
// right checksum but clears the success flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, MigrateRefuses,
    ::testing::Values(
        BadBookkeepingCase{"ChangedChecksum", "UPDATE _migrations SET checksum = x'00'",
                           "migration 1 was changed after it was applied"},
        BadBookkeepingCase{"UnknownVersion",
                           "INSERT INTO _migrations (version, description, success, checksum, "
                           "execution_time) VALUES (7, 'later', TRUE, x'00', 1)",
                           "migration 7 was applied but is not among the embedded migrations"},
        BadBookkeepingCase{"PartlyApplied", "UPDATE _migrations SET success = FALSE",
                           "migration 1 was only partly applied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MigrateTest, FailingScriptLeavesNothingApplied) {
  const std::vector<Migration> migrations = {Migration::make(1, "broken", kBroken)};
  EXPECT_ERROR_CONTAINS(run_migrations(*connection_, migrations), "table c already exists");
  // Table c was created by the script's first statement, so its absence shows that the script was
  // rolled back as a whole. The bookkeeping table survives the rollback but holds no row for the
  // failed version.
  EXPECT_THAT(tables(), ::testing::ElementsAre("_migrations"));
  EXPECT_EQ(count("SELECT count(*) AS n FROM _migrations"), 0);
}

}  // namespace
}  // namespace platform::sqlite
