#pragma once
// A catalogue opened in a temporary application-data directory, for the catalogue's tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "nollo/pool.hpp"
#include "platform/sqlite/pool.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace nollo::testing {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = nollo::open_catalogue(dir_.path());
    ASSERT_TRUE(pool.has_value()) << pool.error().to_string();
    pool_.emplace(std::move(*pool));
  }

  const platform::sqlite::Pool& pool() const { return *pool_; }

  /// Runs SQL directly (fixtures that the repositories cannot write, tampering).
  void exec(std::string_view sql) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    auto done = (*connection)->execute_script(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message() << " in " << sql;
  }

  /// The single integer that `sql` selects as column "n" (-1 on failure).
  std::int64_t scalar(std::string_view sql) {
    auto connection = pool_->acquire();
    if (!connection) return -1;
    auto statement = (*connection)->prepare(sql);
    if (!statement) return -1;
    auto n = statement->fetch_one(
        [](const platform::sqlite::Row& row) { return row.get<std::int64_t>("n"); });
    return n ? *n : -1;
  }

  /// The single text that `sql` selects as column "t".
  std::string text(std::string_view sql) {
    auto connection = pool_->acquire();
    if (!connection) return "<no connection>";
    auto statement = (*connection)->prepare(sql);
    if (!statement) return "<" + statement.error().message() + ">";
    auto t = statement->fetch_one(
        [](const platform::sqlite::Row& row) { return row.get<std::string>("t"); });
    return t ? *t : "<" + t.error().message() + ">";
  }

  platform::testing::TempDir dir_;
  std::optional<platform::sqlite::Pool> pool_;
};

}  // namespace nollo::testing
