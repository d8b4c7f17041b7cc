#pragma once
// A catalogue opened in a temporary application-data directory, for the catalogue's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/tests/catalogue_sql.hpp"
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

  /// The files table of the test's catalogue.
  models::files::FileRepository files() const { return models::files::FileRepository(*pool_); }

  /// Runs SQL directly (fixtures that the repositories cannot write, tampering).
  void exec(std::string_view sql) { exec_sql(*pool_, sql); }

  /// The single integer that `sql` selects as column "n" (-1 on failure).
  std::int64_t scalar(std::string_view sql) { return scalar_sql(*pool_, sql); }

  /// The single text that `sql` selects as column "t".
  std::string text(std::string_view sql) { return text_sql(*pool_, sql); }

  platform::testing::TempDir dir_;
  std::optional<platform::sqlite::Pool> pool_;
};

}  // namespace nollo::testing
