#pragma once
// Direct SQL on a catalogue pool, for fixtures the repositories cannot write (and tampering) and
// for reading single values back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace nollo::testing
