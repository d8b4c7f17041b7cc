/*
 * Drives the connection interface against real folders and checks the outcome both in the returned
 * values and on disk. `connection::connect(...).execute()` turns a path or a file URL into a
 * database, and a table in it is stored under the table's name plus `.vrell`, so the tests plant
 * tables and look for leftovers with plain filesystem calls. Tests share no state: each works in
 * the fixture's temporary folder, with the database in `db` below it. Where the joined location
 * itself matters, `internal()` is cast to `Database` to read its fields and call `table_uri`.
 */
#include "vrelldb/connection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vrelldb/database.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::connection {
namespace {

using testing::DatabaseTest;

class ConnectionTest : public DatabaseTest {};

// Neither `a`, `b` nor `zorv` exists beforehand, so connecting has to make the whole chain, not
// just the last folder. Without an interval the text says `None`.
TEST_F(ConnectionTest, APathIsCreatedWithItsParents) {
  const auto deep = (dir_ / "a" / "b" / "zorv").string();
  ASSERT_OK_AND_ASSIGN(auto db, connection::connect(deep).execute());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(db.internal()->display(),
            "NativeDatabase(uri=" + deep + ", read_consistency_interval=None)");
}

// The interval is set in milliseconds but shown in seconds as a decimal: 250 ms reads `0.25s`.
TEST_F(ConnectionTest, DisplayShowsTheInterval) {
  ASSERT_OK_AND_ASSIGN(
      auto db,
      connection::connect(folder()).read_consistency(std::chrono::milliseconds(250)).execute());
  EXPECT_EQ(db.internal()->display(),
            "NativeDatabase(uri=" + folder() + ", read_consistency_interval=0.25s)");
}

TEST_F(ConnectionTest, OnlyTheDbSchemeIsRemote) {
  // Relative folders are made in the test's folder; the working directory is put back after.
  struct InFolder {
    explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    // Runs on every way out of the test, including the early return of a failed ASSERT, so later
    // tests in this process do not inherit the changed working directory.
    ~InFolder() { std::filesystem::current_path(cwd); }
    // This initialiser runs before the constructor body, so it captures the old working directory
    // before `current_path(p)` replaces it.
    std::filesystem::path cwd = std::filesystem::current_path();
  } in_folder(dir_.path());
  struct Case {
    std::string uri;
    bool remote;
  };
  // `dbfolder` and `dbdata/sub` start with the letters `db` on purpose: a check for that prefix
  // without `://` would take them for remote.
  const std::vector<Case> cases = {{"db://my-db", true},
                                   {folder() + "/dbfolder", false},
                                   {"dbfolder", false},
                                   {"dbdata/sub", false}};
  for (const Case& c : cases) {
    const auto db = connection::connect(c.uri).execute();
    if (!c.remote) {
      EXPECT_TRUE(db.has_value()) << c.uri;
      // A relative `c.uri` is resolved against the working directory, so this check finds the new
      // folder only while `in_folder` is alive.
      EXPECT_TRUE(std::filesystem::is_directory(c.uri)) << c.uri;
      continue;
    }
    // The remote branch refuses a request without region before anything else.
    ASSERT_FALSE(db.has_value()) << c.uri;
    EXPECT_EQ(db.error().to_string(),
              "Invalid input, A region is required when connecting to VrellDb Cloud")
        << c.uri;
  }
}

// Both suffixes follow the same scheme and folder, so a case states only what changes: `?a=1` goes
// in and `/docs.vrell?a=1` comes out, with the table name put before the query, not after it.
struct UriCase {
  std::string label;
  std::string location_suffix;  // after the folder, as a path or a file URL
  bool as_url;
  std::string expected_suffix;
};

class TableUriTest : public DatabaseTest, public ::testing::WithParamInterface<UriCase> {};

TEST_P(TableUriTest, JoinsTheNameAndTheQuery) {
  const auto& c = GetParam();
  const std::string location = (c.as_url ? "file://" : "") + folder() + c.location_suffix;
  ASSERT_OK_AND_ASSIGN(auto db, connection::connect(location).execute());
  // The cast gives null if the connection holds another kind of database, hence the ASSERT before
  // `local` is used.
  const auto* local = dynamic_cast<const Database*>(db.internal().get());
  ASSERT_NE(local, nullptr);
  ASSERT_OK_AND_ASSIGN(auto uri, local->table_uri("docs"));
  EXPECT_EQ(uri, (c.as_url ? "file://" : "") + folder() + c.expected_suffix);
  // `table_uri` validates the name itself, so a name with a space yields an error instead of a
  // location.
  const auto bad = local->table_uri("a b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), error::ErrorKind::InvalidTableName);
}

// A URL location keeps the `?` even when no query follows it, while a plain path gets none. Code
// that compares table locations as text has to expect both forms.
INSTANTIATE_TEST_SUITE_P(Locations, TableUriTest,
                         ::testing::Values(UriCase{"Path", "", false, "/docs.vrell"},
                                           UriCase{"UrlWithQuery", "?a=1", true, "/docs.vrell?a=1"},
                                           UriCase{"UrlWithoutQuery", "", true, "/docs.vrell?"}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ConnectionTest, TablesOfAFileUrlDatabase) {
  ASSERT_OK_AND_ASSIGN(auto db, connection::connect("file://" + folder() + "?a=1").execute());
  ASSERT_OK_AND_ASSIGN(auto t,
                       db.create_empty_table("docs", testing::vector_schema(kDim)).execute());
  append(t, 0, 4);
  ASSERT_OK_AND_ASSIGN(auto opened, db.open_table("docs").execute());
  EXPECT_EQ(opened.count_rows(), 4U);
  // A create that fails leaves no folder that would list as a table.
  const auto failed =
      db.create_table("broken", std::make_shared<testing::FailingReader>(0, kDim)).execute();
  // The reader was built with 0 good batches, so its very first read fails and the create breaks
  // off before any row arrives.
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "db" / "broken.vrell"));
  ASSERT_OK_AND_ASSIGN(auto names, db.table_names().execute());
  EXPECT_EQ(names, std::vector<std::string>{"docs"});
}

TEST_F(ConnectionTest, EngineGoesIntoTheScheme) {
  ASSERT_OK_AND_ASSIGN(auto db,
                       connection::connect("file://" + folder() + "?engine=ddb").execute());
  const auto* local = dynamic_cast<const Database*>(db.internal().get());
  // The `engine` parameter is taken out of the query and joined to the scheme with a plus sign:
  // `file` with `engine=ddb` becomes `file+ddb`.
  EXPECT_EQ(local->uri, "file+ddb://" + folder());
  EXPECT_EQ(local->query_string, "");
  ASSERT_OK_AND_ASSIGN(auto other,
                       connection::connect("file://" + folder() + "?engine=x&a=1").execute());
  const auto* with_query = dynamic_cast<const Database*>(other.internal().get());
  // Only `engine` is removed; the other parameters stay and still end up behind the table name, so
  // `?engine=x&a=1` leaves `?a=1`.
  EXPECT_EQ(with_query->table_uri("docs"), "file+x://" + folder() + "/docs.vrell?a=1");
}

// `start_after` is exclusive and is applied before `limit`: after `a` with limit 2 the answer is
// `a.b`, `b`. A start past the last name gives an empty list, not an error.
struct NamesCase {
  std::string label;
  std::optional<std::string> start_after;
  std::optional<std::uint32_t> limit;
  std::vector<std::string> expected;
};

class TableNamesTest : public DatabaseTest, public ::testing::WithParamInterface<NamesCase> {};

// The order is that of the bare names. `a` comes before `a.b`, although the stored names sort the
// other way round (`a.b.vrell` before `a.vrell`, as `b` is less than `v`), so the ending has to be
// gone before sorting.
TEST_P(TableNamesTest, ListsTablesInByteOrder) {
  auto db = open_db();
  // Planted out of order, so that a listing in creation order fails. `c.VRELL` is missing from the
  // expected names because the ending is matched with its case.
  for (const auto* d : {"b.vrell", "a.vrell", "c.VRELL", "a.b.vrell"}) {
    std::filesystem::create_directories(dir_ / "db" / d);
  }
  std::ofstream(dir_ / "db" / "notes.txt") << "x";
  // A regular file with the right ending is listed as `x`: the listing goes by the name and does
  // not ask for a folder.
  std::ofstream(dir_ / "db" / "x.vrell") << "x";
  auto request = db.table_names();
  request.start_after = GetParam().start_after;
  request.limit = GetParam().limit;
  ASSERT_OK_AND_ASSIGN(auto names, request.execute());
  EXPECT_EQ(names, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TableNamesTest,
    ::testing::Values(NamesCase{"All", std::nullopt, std::nullopt, {"a", "a.b", "b", "x"}},
                      NamesCase{"StartAfter", "a.b", std::nullopt, {"b", "x"}},
                      NamesCase{"Limit", std::nullopt, 1, {"a"}},
                      NamesCase{"Both", "a", 2, {"a.b", "b"}},
                      NamesCase{"PastTheEnd", "z", std::nullopt, {}}),
    [](const auto& info) { return info.param.label; });

TEST_F(ConnectionTest, CreateTwiceOpenAndDrop) {
  auto db = open_db();
  ASSERT_OK(db.create_empty_table("vectordb", testing::vector_schema(kDim)).execute());
  // Without a mode, creating over an existing table is an error.
  const auto again = db.create_empty_table("vectordb", testing::vector_schema(kDim)).execute();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "Table 'vectordb' already exists");
  ASSERT_OK_AND_ASSIGN(auto existing,
                       db.create_empty_table("vectordb", testing::vector_schema(kDim))
                           .with_mode(CreateTableMode::exist_ok_with())
                           .execute());
  // Still version 1: `exist_ok` handed back the table that was there and committed nothing.
  EXPECT_EQ(existing.version(), 1U);
  ASSERT_OK_AND_ASSIGN(auto opened, db.open_table("vectordb").execute());
  EXPECT_EQ(opened.count_rows(), 0U);
  ASSERT_OK(db.drop_table("vectordb"));
  const auto missing = db.open_table("vectordb").execute();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Table 'vectordb' was not found");
  // The drop takes the table's folder away with its contents; a folder left behind would still be
  // listed as a table.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "db"));
  const auto dropped = db.drop_table("vectordb");
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind(), error::ErrorKind::TableNotFound);
}

TEST_F(ConnectionTest, OverwriteReplacesTheRows) {
  make_table("t", 2, 5);
  auto db = open_db();
  const auto batch = testing::vector_batch(100, 3, kDim);
  ASSERT_OK_AND_ASSIGN(auto t, db.create_table("t", arrow::reader_of(batch->schema(), {batch}))
                                   .with_mode(CreateTableMode::overwrite())
                                   .execute());
  EXPECT_EQ(t.count_rows(), 3U);
  // Creating is version 1, the two appends make 2 and 3, and the overwrite commits 4: it continues
  // the table's history instead of starting again at 1.
  EXPECT_EQ(t.version(), 4U);
}

TEST_F(ConnectionTest, DropNeverLeavesTheFolder) {
  auto db = open_db();
  // These two folders are bait. Joined unchecked to the database folder, `../x` would reach the
  // first, outside the database, and `a/b` the second, nested inside it.
  std::filesystem::create_directories(dir_ / "x.vrell");
  std::filesystem::create_directories(dir_ / "db" / "a" / "b.vrell");
  // A name that is no table name is told so; ".." is one, and its folder is not found.
  const std::vector<std::pair<std::string, error::ErrorKind>> cases = {
      {"../x", error::ErrorKind::InvalidTableName},
      {"a/b", error::ErrorKind::InvalidTableName},
      {"", error::ErrorKind::InvalidTableName},
      {"..", error::ErrorKind::TableNotFound}};
  for (const auto& [name, kind] : cases) {
    const auto dropped = db.drop_table(name);
    ASSERT_FALSE(dropped.has_value()) << name;
    EXPECT_EQ(dropped.error().kind(), kind) << name << ": " << dropped.error().to_string();
  }
  // The error kinds alone would not show a drop that deletes first and complains afterwards, so
  // the folders themselves are checked.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "x.vrell"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "db" / "a" / "b.vrell"));
}

TEST_F(ConnectionTest, BadNamesAreRefusedBeforeStorage) {
  auto db = open_db();
  for (const std::string name : {"", "a b", "a/b"}) {
    const auto opened = db.open_table(name).execute();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), error::ErrorKind::InvalidTableName);
    const auto created = db.create_empty_table(name, testing::vector_schema(kDim)).execute();
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), error::ErrorKind::InvalidTableName);
  }
  // Neither the opens nor the creates left anything on disk, so the name was refused before a
  // folder was made.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "db"));
  const auto dropped_db = db.drop_db();
  ASSERT_FALSE(dropped_db.has_value());
  EXPECT_EQ(dropped_db.error().to_string(), "VrellDBError: not supported: not yet implemented");
}

}  // namespace
}  // namespace vrelldb::connection
