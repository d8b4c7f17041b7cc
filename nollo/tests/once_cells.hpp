#pragma once
// Per-test scopes for the application's once-initialised cells. The application fills each cell
// once and never empties it (nollo/once_cell.hpp); a test that goes through the cells (the
// command table, get_pool, get_dag_executor, get_textcleave, tracing_subscribe) empties them for
// its own run and puts back what they held when it ends, so the tests of one process never see
// each other's catalogue, resource folder, splitter, executor or log writer.
//
// Code below the top takes these services as parameters and is tested without the cells (see
// catalogue_fixture.hpp). Code that adds a once-cell adds a CellScope for it to ProcessCells.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "nodrin/dag_executor.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/logging.hpp"
#include "nollo/once_cell.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/semantic_service.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/tests/catalogue_sql.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace nollo::testing {

/// Empties `cell` for the life of the object, then puts back what it held (dropping whatever
/// the test left in it).
template <typename T>
class CellScope {
 public:
  explicit CellScope(OnceCell<T>& cell) : cell_(cell), saved_(cell.replace_for_testing()) {}
  ~CellScope() { (void)cell_.replace_for_testing(std::move(saved_)); }
  CellScope(const CellScope&) = delete;
  CellScope& operator=(const CellScope&) = delete;

 private:
  OnceCell<T>& cell_;
  std::unique_ptr<T> saved_;
};

/// Every once-cell of the application, empty for the life of the object. Restored in the
/// reverse order of the members: the executor (whose actions hold the pool) first.
class ProcessCells {
  CellScope<platform::log::WriterGuard> logger_{LOGGER_GUARD};
  CellScope<std::filesystem::path> resources_{RESOURCE_PATH};
  CellScope<platform::sqlite::Pool> pool_{POOL};
  CellScope<SharedSplitter> splitter_{TEXTCLEAVE};
  CellScope<nodrin::DagExecutor> executor_{DAG_EXECUTOR};
  CellScope<std::shared_ptr<vrelldb::table::Table>> vector_table_{VECTOR_TABLE};
  CellScope<semantic::semantic::Semantic> semantic_{SEMANTIC};
};

/// A test over the process's services: empty cells and an application-data folder of its own
/// (XDG_DATA_HOME), in which the first get_pool() of the test opens a new catalogue.
class ProcessServicesTest : public ::testing::Test {
 protected:
  /// Records the build folder, which mirrors resources/, as the resource directory.
  static void record_build_resources() {
    ASSERT_TRUE(RESOURCE_PATH.set(std::filesystem::path(ZORV_RESOURCE_DIR)));
  }

  /// The process's pool (opening the test's catalogue on first use).
  static const platform::sqlite::Pool& pool() { return *get_pool().value(); }

  static void exec(std::string_view sql) { exec_sql(pool(), sql); }

  /// The single integer that `sql` selects as column "n" (-1 on failure).
  static std::int64_t scalar(std::string_view sql) { return scalar_sql(pool(), sql); }

  const std::filesystem::path& data_home() const { return data_home_.path(); }

 private:
  platform::testing::TempDir data_home_;
  platform::testing::ScopedEnv xdg_data_home_{"XDG_DATA_HOME", data_home_.path().string()};
  ProcessCells cells_;
};

}  // namespace nollo::testing
