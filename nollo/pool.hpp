#pragma once
// The catalogue's shared connection pool.
//
// The catalogue is the SQLite file "zorv/database.db" in the user's application-data directory.
// Opening it creates the folders "zorv" and "zorv/websites" when missing, opens a trial
// connection (creating the file, WAL journal mode, 60 s busy time-out, foreign keys on), then the
// pool (at most 5 connections opened on demand, 30 s acquire time-out, 600 s idle time-out,
// 1800 s lifetime, 5 s busy time-out, foreign keys on) and brings the schema up to date with the
// embedded migrations. Processes opening the catalogue at once take turns at the migrations: one
// applies them, the others wait for it (up to the trial connection's 60 s) and find them applied.
//
// Thread-safety: every function may be called from any thread; get_pool() runs the
// initialisation exactly once even when called concurrently. Nothing here ends the process.

#include <filesystem>
#include <optional>

#include "nollo/error.hpp"
#include "nollo/once_cell.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo {

/// The process-wide pool: empty until the first get_pool() completes, then never changed.
extern OnceCell<platform::sqlite::Pool> POOL;

/// The process-wide pool, initialising it (initialize_pool) on the first call; concurrent callers
/// wait and receive the same pool, which lives until exit. Read at the top only (start-up, the
/// command bodies, where the indexing executor is built), which pass the pool down.
/// Errors: the initialisation's error under "Failed to initialize SQL pool"; the cell stays
/// empty and the next call tries again. Start-up reports it and ends the process.
[[nodiscard]] Result<const platform::sqlite::Pool*> get_pool();

/// `base_dir` (the application-data directory) as text. Errors: none given (rather than
/// folders at the file-system root), or a path that is not valid UTF-8.
[[nodiscard]] Result<std::string> application_data_text(
    const std::optional<std::filesystem::path>& base_dir);

/// Creates `folder` and its missing parents. Errors: "cannot create folder {folder}: {cause}".
[[nodiscard]] Result<void> create_folder(const std::string& folder);

/// Opens the catalogue in the user's application-data directory (platform::dirs::data_dir()).
/// Called by get_pool(); other code calls get_pool().
[[nodiscard]] Result<platform::sqlite::Pool> initialize_pool();

/// Opens (creating and migrating as needed) the catalogue under `base_dir`, the folder that holds
/// "zorv". Without a base directory it fails instead of creating folders at the file-system
/// root. Does not touch POOL, so tests can open catalogues in temporary folders.
/// Errors: the file-system error of a folder that cannot be created; otherwise the database
/// error wrapped in "Failed to create SQLite connect options", "Failed to create SQLite
/// connection", "Failed to create SQLite pool" or "Failed to run migrations".
[[nodiscard]] Result<platform::sqlite::Pool> open_catalogue(
    const std::optional<std::filesystem::path>& base_dir);

}  // namespace nollo
