#pragma once
// Direct SQL on a catalogue pool, for fixtures the repositories cannot write (and tampering) and
// for reading single values back.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nollo/migrations.hpp"
#include "platform/sqlite/migrate.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::testing {

/// Runs `sql` on a connection of `pool`; a failure fails the calling test.
inline void exec_sql(const platform::sqlite::Pool& pool, std::string_view sql) {
  auto connection = pool.acquire();
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  auto done = (*connection)->execute_script(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message() << " in " << sql;
}

/// The single integer that `sql` selects as column "n" (-1 on failure).
inline std::int64_t scalar_sql(const platform::sqlite::Pool& pool, std::string_view sql) {
  auto connection = pool.acquire();
  if (!connection) return -1;
  auto statement = (*connection)->prepare(sql);
  if (!statement) return -1;
  auto n = statement->fetch_one(
      [](const platform::sqlite::Row& row) { return row.get<std::int64_t>("n"); });
  return n ? *n : -1;
}

/// The single text that `sql` selects as column "t" (the error in angle brackets on failure).
inline std::string text_sql(const platform::sqlite::Pool& pool, std::string_view sql) {
  auto connection = pool.acquire();
  if (!connection) return "<no connection>";
  auto statement = (*connection)->prepare(sql);
  if (!statement) return "<" + statement.error().message() + ">";
  auto t = statement->fetch_one(
      [](const platform::sqlite::Row& row) { return row.get<std::string>("t"); });
  return t ? *t : "<" + t.error().message() + ">";
}

/// Writes the catalogue of the application-data directory `data_dir` as an earlier version of
/// the application left it: only its first `migrations` migrations run, then `sql`. A failure
/// fails the calling test.
inline void write_earlier_catalogue(const std::filesystem::path& data_dir,
                                    std::size_t migrations, std::string_view sql) {
  std::filesystem::create_directories(data_dir / "zorv");
  platform::sqlite::ConnectOptions options;
  options.path = (data_dir / "zorv" / "database.db").string();
  options.create_if_missing = true;
  auto connection = platform::sqlite::Connection::open(options);
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  auto migrated =
      platform::sqlite::run_migrations(*connection, nollo::migrations().first(migrations));
  ASSERT_TRUE(migrated.has_value()) << migrated.error().to_string();
  auto filled = connection->execute_script(sql);
  ASSERT_TRUE(filled.has_value()) << filled.error().to_string() << " in " << sql;
}

}  // namespace nollo::testing
