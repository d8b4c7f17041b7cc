#pragma once
// The process-wide catalogue (nollo::get_pool()) opened in a temporary application-data folder,
// for tests of code that uses the shared pool. The folder is made once per process, before the
// pool's first use; every test starts with empty files and content tables.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nollo/pool.hpp"
#include "nollo/tests/catalogue_sql.hpp"
#include "platform/testing/temp_dir.hpp"

namespace nollo::testing {

/// The application-data folder of this process's tests, made (and XDG_DATA_HOME pointed at it)
/// on the first call.
inline const std::filesystem::path& process_data_home() {
  static platform::testing::TempDir* home = [] {
    auto* dir = new platform::testing::TempDir();  // lives until exit, like the pool
    ::setenv("XDG_DATA_HOME", dir->path().c_str(), 1);
    return dir;
  }();
  return home->path();
}

class ProcessCatalogueTest : public ::testing::Test {
 protected:
  static const std::filesystem::path& data_home() { return process_data_home(); }

  void SetUp() override {
    data_home();
    exec("DELETE FROM content; DELETE FROM files;");
  }

  static void exec(std::string_view sql) { exec_sql(nollo::get_pool(), sql); }

  /// The single integer that `sql` selects as column "n" (-1 on failure).
  static std::int64_t scalar(std::string_view sql) { return scalar_sql(nollo::get_pool(), sql); }
};

}  // namespace nollo::testing
