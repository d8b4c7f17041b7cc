#include "nollo/pool.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "nollo/migrations.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/migrate.hpp"
#include "platform/text/utf8.hpp"

namespace nollo {

OnceCell<platform::sqlite::Pool> POOL;

namespace {

using platform::sqlite::Connection;
using platform::sqlite::ConnectOptions;
using platform::sqlite::Pool;

constexpr std::string_view kTarget = "nollo";
constexpr std::chrono::milliseconds kTrialBusyTimeout = std::chrono::seconds(60);

}  // namespace

Result<void> create_folder(const std::string& folder) {
  // The catalogue and the vector table are nobody else's to read: the folder is the user's own.
  if (auto made = platform::dirs::create_private_folder(folder); !made) {
    return std::unexpected(Error(fmt::format("cannot create folder {}: {}", folder, made.error())));
  }
  return {};
}

Result<std::string> application_data_text(const std::optional<std::filesystem::path>& base_dir) {
  if (!base_dir || base_dir->empty()) {
    return std::unexpected(
        Error("No application-data directory: set XDG_DATA_HOME or HOME to an absolute path"));
  }
  std::string base = base_dir->string();
  if (!platform::text::is_valid_utf8(base)) {
    return std::unexpected(
        Error(fmt::format("The application-data directory is not valid UTF-8: {}", base)));
  }
  return base;
}

namespace {

// Opens and closes one connection that creates the file and records WAL mode in it.
Result<void> trial_connection(const ConnectOptions& url_options) {
  ConnectOptions trial = url_options;
  trial.create_if_missing = true;
  trial.journal_mode = platform::sqlite::JournalMode::kWal;
  trial.busy_timeout = kTrialBusyTimeout;
  trial.foreign_keys = true;
  auto connection = Connection::open(trial);
  if (!connection) {
    return std::unexpected(Error(connection.error()).context("Failed to create SQLite connection"));
  }
  std::puts("Connection established.");
  if (auto closed = std::move(*connection).close(); !closed) {
    return std::unexpected(Error(closed.error()));
  }
  return {};
}

// Another process opening the catalogue at the same moment may be migrating it: wait for it as
// long as the trial connection would (a migration of a large catalogue takes a while), then
// find its migrations applied.
Result<void> migrate(const Pool& pool, std::chrono::milliseconds pooled_busy_timeout) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(Error(connection.error()));
  (*connection)->set_busy_timeout(kTrialBusyTimeout);
  auto migrated = platform::sqlite::run_migrations(**connection, migrations());
  (*connection)->set_busy_timeout(pooled_busy_timeout);
  if (!migrated) return std::unexpected(Error(migrated.error()));
  return {};
}

}  // namespace

Result<Pool> open_catalogue(const std::optional<std::filesystem::path>& base_dir) {
  ZORV_INFO(kTarget, "Initializing pool...");
  auto checked = application_data_text(base_dir);
  if (!checked) return std::unexpected(std::move(checked).error());
  const std::string base = std::move(*checked);
  ZORV_INFO(kTarget, "Database path: {}", base);
  if (auto made = create_folder(base + "/zorv"); !made) return std::unexpected(made.error());
  if (auto made = create_folder(base + "/zorv/websites"); !made) {
    return std::unexpected(made.error());
  }

  // Created (or taken) to 0600 before the database library opens it, which would create it
  // readable by all; its journal files take its mode.
  if (auto made = platform::dirs::make_private_file(base + "/zorv/database.db"); !made) {
    return std::unexpected(
        Error(fmt::format("cannot create the catalogue file: {}", made.error())));
  }
  const std::string url = "sqlite://" + base + "/zorv/database.db";
  ZORV_INFO(kTarget, "Connection string: {}", url);
  auto options = ConnectOptions::from_url(url);
  if (!options) {
    return std::unexpected(
        Error(options.error()).context("Failed to create SQLite connect options"));
  }
  if (auto tried = trial_connection(*options); !tried) return std::unexpected(tried.error());

  // Pool connections: the file exists by now, and the journal mode stays as recorded in it.
  ConnectOptions pooled = *options;
  pooled.create_if_missing = false;
  pooled.busy_timeout = std::chrono::seconds(5);
  pooled.foreign_keys = true;
  auto pool = Pool::connect(pooled, platform::sqlite::PoolOptions{});
  if (!pool) return std::unexpected(Error(pool.error()).context("Failed to create SQLite pool"));
  std::puts("Pool created.");

  if (auto migrated = migrate(*pool, pooled.busy_timeout); !migrated) {
    return std::unexpected(std::move(migrated).error().context("Failed to run migrations"));
  }
  ZORV_INFO(kTarget, "SQL pool initialized and migrations applied.");
  return std::move(*pool);
}

Result<Pool> initialize_pool() { return open_catalogue(platform::dirs::data_dir()); }

Result<const Pool*> get_pool() {
  auto pool = POOL.get_or_try_init([] { return initialize_pool(); });
  if (!pool) {
    return std::unexpected(std::move(pool).error().context("Failed to initialize SQL pool"));
  }
  return *pool;
}

}  // namespace nollo
