#pragma once
// Embedded migrations: SQL scripts compiled into the program, applied forwards only, and recorded
// in a bookkeeping table together with the SHA-384 checksum of each script's exact bytes, so that
// a script changed after it was applied is noticed.
//
// Thread-safety: free functions; the connection is used from the calling thread only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {

using Sha384 = std::array<std::uint8_t, 48>;

/// The SHA-384 digest of `bytes`.
Sha384 sha384(std::string_view bytes);

/// The bookkeeping table: one row per applied migration.
inline constexpr std::string_view kMigrationsTable = "_migrations";

struct Migration {
  std::int64_t version;
  std::string description;
  /// The script, possibly several statements; the caller keeps it alive (usually a literal).
  std::string_view sql;
  Sha384 checksum;

  /// A migration whose checksum is that of `sql`.
  static Migration make(std::int64_t version, std::string description, std::string_view sql);
};

/// Brings the database up to date with `migrations`, one migration per immediate transaction
/// that also reads the bookkeeping, so that processes migrating the same file at once take turns
/// (each waits through the connection's busy time-out) and none applies a migration twice:
/// 1. creates the bookkeeping table when missing;
/// 2. fails when a recorded migration was only partly applied (success FALSE);
/// 3. fails when a recorded version is not among `migrations`;
/// 4. a recorded migration must have the same checksum byte for byte; the first one not recorded
///    (by ascending version) is applied together with its bookkeeping row, its execution time
///    (nanoseconds) is recorded after the commit, and the steps start again.
/// Errors: kMigrate for the checks (each names the version concerned); SQLite's when a script
/// fails, in which case nothing of that migration stays.
[[nodiscard]] Result<void> run_migrations(Connection& connection,
                                          std::span<const Migration> migrations);

}  // namespace platform::sqlite
