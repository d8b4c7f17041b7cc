/*
 * Opens catalogues in temporary folders and checks what open_catalogue leaves on disk, how it
 * treats a catalogue that already exists, and which error it gives when it cannot open one. Most
 * tests open through the pool, then read or alter the same file over a direct connection, and some
 * open it again to see the effect. One fixture forks processes that open a new catalogue together.
 * The last tests go through get_pool() and the process-wide POOL cell, which their fixture empties
 * first and restores afterwards.
 */
#include "nollo/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nollo/migrations.hpp"
#include "nollo/tests/once_cells.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace nollo {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The constraint limits this overload to types with a `name` member: TamperCase has one, TableCase
// does not.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using platform::sqlite::Connection;
using platform::sqlite::Row;
using platform::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Version of the first migration, migrations()[0]. The error messages expected further down spell
// out the same number.
constexpr std::int64_t kVersion = 20231221052337;

// Collects the "name" column of each row in query order. An SQL error comes back as a single
// "<message>" entry, so a list comparison fails and shows the cause.
std::vector<std::string> names(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return {"<" + statement.error().message() + ">"};
  auto all = statement->fetch_all([](const Row& row) { return row.get<std::string>("name"); });
  return all ? *all : std::vector<std::string>{"<" + all.error().message() + ">"};
}

// Opens the catalogue file under `base` directly, outside any pool.
Connection open_file(const std::filesystem::path& base) {
  // The path repeats the layout that open_catalogue creates under its base folder, so call this
  // after a catalogue has been opened there.
  platform::sqlite::ConnectOptions options;
  options.path = (base / "zorv" / "database.db").string();
  auto connection = Connection::open(options);
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

// The columns stand in declaration order, because the schema test compares them as an ordered
// list.
struct TableCase {
  const char* table;
  std::vector<std::string> columns;
};

// Lists the application's own tables. The bookkeeping tables _migrations and sqlite_sequence are
// left to the test that compares the full set. A column added by a migration needs its entry here
// at its place in the table.
const std::vector<TableCase>& schema_tables() {
  static const std::vector<TableCase> tables = {
      {"files",
       {"id", "name", "path", "added_path", "parent_path", "matcher_type", "mime_type", "extension",
        "is_folder", "size", "hash", "to_scan", "created_at", "updated_at", "failure",
        "failure_version"}},
      {"tags", {"id", "name"}},
      {"file_tags", {"file_id", "tag_id"}},
      {"web_urls", {"url", "hash", "html", "created_at", "updated_at"}},
      {"api_systems",
       {"id", "name", "base_url", "auth_type", "auth_credentials", "scan_frequency", "endpoints",
        "filters", "created_at", "updated_at"}},
      {"content",
       {"id", "hash", "title", "header", "source_id", "source_type", "text", "status",
        "chunk_number", "metadata", "created_at", "updated_at"}},
      {"agents", {"id", "name", "group_name", "tags", "workflow", "created_at", "updated_at"}},
      {"embedding_models", {"id", "name", "description", "created_at", "updated_at"}},
      {"llm_models", {"id", "name", "description", "created_at", "updated_at"}},
      {"projects",
       {"id", "name", "embedding_model_id", "llm_model_id", "created_at", "updated_at"}},
      {"project_sources", {"project_id", "source_id", "source_type"}},
      {"project_agents", {"project_id", "agent_id"}},
      {"chat",
       {"id", "user_id", "parent_message_id", "thread_id", "message", "citations", "rank_citations",
        "timestamp", "title"}},
  };
  return tables;
}

// GoogleTest builds a new fixture for each test, so the first open() of a test meets an empty
// folder and a later one meets what the first left.
class OpenCatalogue : public ::testing::Test {
 protected:
  Result<platform::sqlite::Pool> open() { return open_catalogue(dir_.path()); }

  TempDir dir_;
};

TEST_F(OpenCatalogue, FirstOpenCreatesFoldersFileAndTheExactSchema) {
  ::testing::internal::CaptureStdout();
  auto pool = open();
  // The capture ends before the assertion below, which would otherwise return from the test with
  // stdout still redirected.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_OK(pool);
  EXPECT_EQ(out, "Connection established.\nPool created.\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "zorv"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "zorv" / "websites"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "zorv" / "database.db"));

  Connection connection = open_file(dir_.path());
  // SQLite creates sqlite_sequence itself once a table uses AUTOINCREMENT, and lists it in
  // sqlite_master like the others.
  std::vector<std::string> expected_tables = {"_migrations", "sqlite_sequence"};
  for (const TableCase& table : schema_tables()) expected_tables.push_back(table.table);
  // Sorting bytewise gives the same order as SQLite's default collation in ORDER BY: "_migrations"
  // comes before "agents" because '_' is less than 'a'.
  std::ranges::sort(expected_tables);
  EXPECT_THAT(
      names(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
      ElementsAreArray(expected_tables));
  // SQLite's automatic indexes for UNIQUE and PRIMARY KEY constraints have a NULL sql column, so
  // the filter leaves the indexes made by CREATE INDEX.
  EXPECT_THAT(
      names(
          connection,
          "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
      ElementsAreArray({"chat_thread_id_index", "idx_api_systems_base_url", "idx_content_hash",
                        "idx_content_source_id", "idx_file_tags_file_id", "idx_file_tags_tag_id",
                        "idx_files_parent_path", "idx_files_path", "idx_project_agents_agent_id",
                        "idx_project_agents_project_id", "idx_project_sources_project_id",
                        "idx_text_content_source", "idx_web_urls_url"}));
  // The index of this name covers added_path.
  EXPECT_THAT(names(connection, "SELECT name FROM pragma_index_info('idx_files_parent_path')"),
              ElementsAreArray({"added_path"}));
  // A text is unique per source, not across the table.
  EXPECT_THAT(names(connection,
                    "SELECT i.name FROM pragma_index_list('content') AS l, "
                    "pragma_index_info(l.name) AS i WHERE l.\"unique\" = 1 ORDER BY i.seqno"),
              ElementsAreArray({"hash", "source_id", "source_type"}));
  // cid is the column's position, so an added, missing, renamed or moved column fails here, with
  // the table named in the output.
  for (const TableCase& table : schema_tables()) {
    EXPECT_THAT(
        names(connection,
              fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table.table)),
        ElementsAreArray(table.columns))
        << table.table;
  }
}

// The catalogue (its journal files take its mode) and the vector table's folder are the
// user's alone, whatever the umask lets through.
TEST_F(OpenCatalogue, FolderAndFileAreTheUsersOwn) {
  // A umask of 022 would let a folder made with mode 0777 end as 0755, so the owner-only modes
  // below must come from the code under test. The umask belongs to the whole process, so it is put
  // back before any assertion can leave the test.
  const mode_t before = ::umask(022);
  ::testing::internal::CaptureStdout();
  auto pool = open();
  (void)::testing::internal::GetCapturedStdout();
  ::umask(before);
  ASSERT_OK(pool);
  namespace fs = std::filesystem;
  // owner_all is 0700 for the folders; the file below must be 0600.
  EXPECT_EQ(fs::status(dir_ / "zorv").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "zorv" / "websites").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "zorv" / "database.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OpenCatalogue, RecordsEveryMigrationWithItsChecksum) {
  ASSERT_OK(open());
  Connection connection = open_file(dir_.path());
  ASSERT_OK_AND_ASSIGN(auto statement,
                       connection.prepare("SELECT version, description, success, checksum, "
                                          "execution_time FROM _migrations ORDER BY version"));
  // Pairs rows with migrations by position, which relies on migrations() being in ascending
  // version order like the query.
  std::size_t next = 0;
  auto rows = statement.fetch_all([&](const Row& row) -> platform::sqlite::Result<bool> {
    // A surplus row has no migration to compare with, and indexing would run past the end. It
    // still counts in rows->size(), so the size check after the loop reports it.
    if (next >= migrations().size()) return false;
    const platform::sqlite::Migration& migration = migrations()[next++];
    EXPECT_EQ(*row.get<std::int64_t>("version"), migration.version);
    EXPECT_EQ(*row.get<std::string>("description"), migration.description);
    EXPECT_TRUE(*row.get<bool>("success"));
    auto checksum = *row.get<platform::sqlite::Blob>("checksum");
    // A SHA-384 digest is 384 / 8 = 48 bytes. The next check computes it again from the embedded
    // SQL text.
    EXPECT_EQ(checksum.size(), 48u);
    EXPECT_TRUE(std::ranges::equal(checksum, platform::sqlite::sha384(migration.sql)));
    EXPECT_GE(*row.get<std::int64_t>("execution_time"), 0);
    return true;
  });
  ASSERT_OK(rows);
  EXPECT_EQ(rows->size(), migrations().size());
  EXPECT_EQ(migrations()[0].version, kVersion);
  EXPECT_EQ(migrations()[0].description, "create initial tables");
}

TEST_F(OpenCatalogue, PoolConnectionsRunInWalWithForeignKeys) {
  ASSERT_OK_AND_ASSIGN(auto pool, open());
  ASSERT_OK_AND_ASSIGN(auto connection, pool.acquire());
  ASSERT_OK_AND_ASSIGN(auto mode, connection->prepare("PRAGMA journal_mode"));
  EXPECT_EQ(*mode.fetch_one([](const Row& r) { return r.get<std::string>("journal_mode"); }),
            "wal");
  // Foreign key enforcement is a setting of each SQLite connection and is not stored in the file,
  // so it has to be read on a connection taken from the pool.
  ASSERT_OK_AND_ASSIGN(auto keys, connection->prepare("PRAGMA foreign_keys"));
  EXPECT_EQ(*keys.fetch_one([](const Row& r) { return r.get<std::int64_t>("foreign_keys"); }), 1);
  EXPECT_EQ(pool.options().max_connections, 5u);
}

TEST_F(OpenCatalogue, SecondOpenReusesTheCatalogue) {
  {
    // The inner scope ends the first connection and pool before the catalogue is opened again.
    ASSERT_OK_AND_ASSIGN(auto pool, open());
    ASSERT_OK_AND_ASSIGN(auto connection, pool.acquire());
    // The execution time 12345 marks the existing rows. A migration applied again would record its
    // own time and lower the "kept" count below.
    ASSERT_OK(
        connection->execute_script("INSERT INTO tags (name) VALUES ('kept'); "
                                   "UPDATE _migrations SET execution_time = 12345"));
  }
  ASSERT_OK_AND_ASSIGN(auto pool, open());
  ASSERT_OK_AND_ASSIGN(auto connection, pool.acquire());
  // Three scalar subqueries give exactly one row, which suits fetch_one.
  ASSERT_OK_AND_ASSIGN(auto statement,
                       connection->prepare("SELECT (SELECT count(*) FROM tags) AS tags, "
                                           "(SELECT count(*) FROM _migrations) AS migrations, "
                                           "(SELECT count(*) FROM _migrations WHERE "
                                           "execution_time = 12345) AS kept"));
  auto counts = statement.fetch_one([](const Row& r) -> platform::sqlite::Result<bool> {
    const auto all = static_cast<std::int64_t>(migrations().size());
    EXPECT_EQ(*r.get<std::int64_t>("tags"), 1);
    EXPECT_EQ(*r.get<std::int64_t>("migrations"), all);
    EXPECT_EQ(*r.get<std::int64_t>("kept"), all);  // none applied again
    return true;
  });
  ASSERT_OK(counts);
}

// `name` becomes the test's suffix, `sql` alters a finished catalogue, and `cause` is a part of
// the full error text expected on the next open.
struct TamperCase {
  const char* name;
  const char* sql;
  const char* cause;
};

// OpenCatalogue already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class TamperedCatalogue : public OpenCatalogue, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedCatalogue, RefusesToOpen) {
  ASSERT_OK(open());
  {
    // This connection closes at the end of the block, so the change is complete before the
    // catalogue is reopened.
    Connection connection = open_file(dir_.path());
    ASSERT_OK(connection.execute_script(GetParam().sql));
  }
  auto reopened = open();
  ASSERT_FALSE(reopened.has_value());
  // message() gives the outermost text alone, while to_string() includes the causes beneath it,
  // where the migration's version appears.
  EXPECT_EQ(reopened.error().message(), "Failed to run migrations");
  EXPECT_THAT(reopened.error().to_string(), HasSubstr(GetParam().cause));
}

// zeroblob(48) has the length of a real checksum, so ChangedChecksum differs in content and not in
// size. The UPDATE statements have no WHERE and alter each recorded migration; the expected
// message names the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedCatalogue,
    ::testing::Values(
        TamperCase{"ChangedChecksum", "UPDATE _migrations SET checksum = zeroblob(48)",
                   "migration 20231221052337 was changed after it was applied"},
        TamperCase{"UnknownVersion",
                   "INSERT INTO _migrations (version, description, success, checksum, "
                   "execution_time) VALUES (20240101000000, 'later', TRUE, zeroblob(48), 1)",
                   "migration 20240101000000 was applied but is not among the embedded"},
        TamperCase{"PartlyApplied", "UPDATE _migrations SET success = FALSE",
                   "migration 20231221052337 was only partly applied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenCatalogueWithout, ABaseDirectoryFailsClearly) {
  // A /zorv folder already on the machine says nothing about this call, so its absence is checked
  // only if it was absent before.
  const bool existed = std::filesystem::exists("/zorv");
  auto pool = open_catalogue(std::nullopt);
  ASSERT_FALSE(pool.has_value());
  EXPECT_THAT(pool.error().to_string(), HasSubstr("No application-data directory"));
  if (!existed) {
    EXPECT_FALSE(std::filesystem::exists("/zorv"));
  }
}

TEST_F(OpenCatalogue, FolderThatCannotBeCreatedGivesTheFileSystemError) {
  // The temporary stream closes at the end of the statement, so the file is in place when open()
  // tries to create a folder of that name.
  std::ofstream(dir_ / "zorv") << "a file where the folder should be";
  auto pool = open();
  ASSERT_FALSE(pool.has_value());
  // The file system error is the outermost one here, unlike a migration failure, which is wrapped
  // in a message of its own.
  EXPECT_EQ(pool.error().cause(), nullptr);  // no context
  EXPECT_THAT(pool.error().message(), HasSubstr("cannot create folder"));
}

TEST_F(OpenCatalogue, DatabaseThatIsNotSqliteFailsTheTrialConnection) {
  // std::ofstream does not create parent folders, so the folder must exist before the file is
  // written.
  std::filesystem::create_directories(dir_ / "zorv");
  // SQLite takes an empty file for a new database, so the file needs content that lacks the SQLite
  // header.
  std::ofstream(dir_ / "zorv" / "database.db") << std::string(4096, 'x');
  auto pool = open();
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message(), "Failed to create SQLite connection");
  EXPECT_THAT(pool.error().to_string(), HasSubstr("file is not a database"));
}

// Application processes started at the same moment on a catalogue that does not exist yet: one
// applies the migrations, the others wait for it and find them applied.
class OpenersAtOnce : public ::testing::Test {
 protected:
  // Both members are -1 when the pipe or the fork failed. Check pid before calling finish():
  // waitpid and kill give -1 a wider meaning than one process.
  struct Opener {
    pid_t pid;
    int report;  // read end: the opener's error, empty when it opened the catalogue
  };

  // Forks an opener that waits until the `go` pipe reads end of file (once every writer closed
  // it), opens the catalogue under `base` and writes what failed, if anything, to its report.
  static Opener fork_opener(const std::filesystem::path& base, const int (&go)[2]) {
    // The pipe must exist before the fork so that both processes share it. The parent closes its
    // write end right after the fork, so later openers do not inherit it and end of file comes
    // when this opener is done.
    int report[2];
    if (::pipe(report) != 0) return {-1, -1};
    const pid_t pid = ::fork();
    // The child closes its own copy of the write end of `go`; with that copy open, its read below
    // would never reach end of file.
    if (pid == 0) {
      ::close(report[0]);
      ::close(go[1]);
      char byte = 0;
      // Nothing is written to `go`, so this read blocks until the last write end closes and then
      // returns 0.
      while (::read(go[0], &byte, 1) > 0) {
      }
      // From here the child leaves through _exit, which runs no destructors or exit handlers: its
      // copies of the test's objects and of GoogleTest's state are never torn down.
      auto pool = open_catalogue(base);
      const std::string error = pool ? "" : pool.error().to_string();
      (void)!::write(report[1], error.data(), error.size());
      ::_exit(pool ? 0 : 1);
    }
    ::close(report[1]);
    if (pid < 0) {
      ::close(report[0]);
      return {-1, -1};
    }
    return {pid, report[0]};
  }

  // What the opener reported, then its exit status (ended after a minute: a waiting opener
  // that never gets the catalogue is a failure too).
  static std::string finish(const Opener& opener) {
    std::string error;
    char buffer[512];
    // The report is drained before the wait, so an opener with a long error cannot block on a full
    // pipe while its parent waits for it to exit.
    for (ssize_t got; (got = ::read(opener.report, buffer, sizeof buffer)) > 0;) {
      error.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(opener.report);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::waitpid(opener.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(opener.pid, SIGKILL);
        (void)::waitpid(opener.pid, &status, 0);
        return "did not finish within a minute";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // The opener's own report comes first. Without one, as after a crash, the raw wait status is
      // given: on Linux, death by signal 9 reads "ended with status 0x9".
      return error.empty() ? fmt::format("ended with status {:#x}", status) : error;
    }
    return error;
  }
};

TEST_F(OpenersAtOnce, EveryOpenerOfANewCatalogueStarts) {
  // The race exists only while there is no catalogue, so each round takes a new folder: 6 rounds
  // of 3 openers make 18 processes.
  constexpr int kRounds = 6;
  constexpr int kOpeners = 3;
  for (int round = 0; round < kRounds; ++round) {
    TempDir base;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // All openers are forked before the parent closes its ends of `go`, so none can start ahead of
    // the others.
    std::vector<Opener> openers;
    for (int i = 0; i < kOpeners; ++i) openers.push_back(fork_opener(base.path(), go));
    ::close(go[0]);
    ::close(go[1]);  // every opener starts now
    for (const Opener& opener : openers) {
      ASSERT_GT(opener.pid, 0);
      EXPECT_EQ(finish(opener), "") << "round " << round;
    }
    // The parent then opens the same catalogue itself. The row count shows that the openers
    // together recorded as many migrations as there are, with none missing or doubled.
    ASSERT_OK_AND_ASSIGN(auto pool, open_catalogue(base.path()));
    ASSERT_OK_AND_ASSIGN(auto connection, pool.acquire());
    ASSERT_OK_AND_ASSIGN(auto statement,
                         connection->prepare("SELECT count(*) AS n FROM _migrations"));
    EXPECT_EQ(*statement.fetch_one([](const Row& r) { return r.get<std::int64_t>("n"); }),
              static_cast<std::int64_t>(migrations().size()));
  }
}

// get_pool() works on the process-wide cell: each test empties it and opens its catalogue in an
// application-data folder of its own.
class GetPool : public testing::ProcessServicesTest {};

TEST_F(GetPool, ConcurrentFirstCallsShareOneInitialisation) {
  // Each thread writes its own element, so no lock is needed; the elements are read after the
  // joins.
  std::vector<const platform::sqlite::Pool*> seen(6, nullptr);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    callers.emplace_back([&, i] {
      auto pool = get_pool();
      if (pool) seen[i] = *pool;
    });
  }
  for (std::thread& caller : callers) caller.join();
  // One distinct pointer means that all six calls agree. Six failures would also leave a single
  // value, nullptr, which the next check rules out.
  EXPECT_EQ(std::set<const platform::sqlite::Pool*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(POOL.get(), seen[0]);
  EXPECT_TRUE(std::filesystem::exists(data_home() / "zorv" / "database.db"));
}

TEST_F(GetPool, AFailedInitialisationIsReturnedAndTriedAgainNextTime) {
  {
    // Opening the catalogue directly creates the file without filling POOL, so the get_pool() call
    // below is still the first.
    ASSERT_OK(open_catalogue(data_home()));
    Connection connection = open_file(data_home());
    ASSERT_OK(connection.execute_script("UPDATE _migrations SET checksum = zeroblob(48)"));
  }
  ::testing::internal::CaptureStdout();
  auto failed = get_pool();
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed.has_value());
  // The text joins three levels with ": ", from get_pool's own context through the migration step
  // to the migration at fault.
  EXPECT_THAT(failed.error().to_string(),
              ::testing::StartsWith("Failed to initialize SQL pool: Failed to run migrations: "
                                    "migration 20231221052337"));
  // The cell stays empty after a failure, which is what lets the next call try again.
  EXPECT_EQ(POOL.get(), nullptr);

  // Removing the folder takes the altered checksum away, so the second call creates a new
  // catalogue and can succeed.
  std::filesystem::remove_all(data_home() / "zorv");
  ::testing::internal::CaptureStdout();
  auto opened = get_pool();
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_OK(opened);
  // The pointer returned is the one the cell now holds.
  EXPECT_EQ(POOL.get(), *opened);
}

}  // namespace
}  // namespace nollo
