/*
 * Brings a database's schema up to date by comparing the rows of `_migrations` with the scripts
 * handed in. run_migrations creates the table, sorts the scripts by version and calls apply_next
 * until it reports nothing left. Each pass opens its own transaction, rereads the bookkeeping
 * through first_missing, and commits at most one script together with its row. No state is kept
 * between passes except in the database, so rows added by another process are seen on the next
 * pass.
 */
#include "platform/sqlite/migrate.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/sqlite/transaction.hpp"

namespace platform::sqlite {
namespace {

// The checksum is a Blob, not a Sha384, because a stored value can have any length; the comparison
// in first_missing deals with that.
struct Applied {
  std::int64_t version;
  Blob checksum;
};

// IF NOT EXISTS lets this run at the start of every run_migrations call. The primary key rejects a
// second row for the same version, and installed_on is filled by its default because the INSERT in
// apply_next leaves it out.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS _migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

// Rows written by apply_next have success TRUE, so this finds only rows marked otherwise by
// something else. The ascending order makes the lowest such version the one named in the error.
Result<std::vector<std::int64_t>> partly_applied(Connection& connection) {
  auto statement =
      connection.prepare("SELECT version FROM _migrations WHERE success = false ORDER BY version");
  if (!statement) return std::unexpected(std::move(statement).error());
  return statement->fetch_all([](const Row& row) { return row.get<std::int64_t>("version"); });
}

Result<std::vector<Applied>> applied_migrations(Connection& connection) {
  auto statement =
      connection.prepare("SELECT version, checksum FROM _migrations ORDER BY version");
  if (!statement) return std::unexpected(std::move(statement).error());
  std::vector<Applied> applied;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(std::move(has_row).error());
    if (!*has_row) break;
    // The row is a view that the next step() invalidates, so both values are copied out before the
    // loop goes on.
    Row row = statement->row();
    auto version = row.get<std::int64_t>("version");
    if (!version) return std::unexpected(std::move(version).error());
    auto checksum = row.get<Blob>("checksum");
    if (!checksum) return std::unexpected(std::move(checksum).error());
    applied.push_back(Applied{*version, std::move(*checksum)});
  }
  return applied;
}

// Checks the bookkeeping against `ordered` and returns the first migration not applied yet
// (nullptr when all are). Runs inside the caller's transaction.
Result<const Migration*> first_missing(Connection& connection,
                                       const std::vector<const Migration*>& ordered) {
  auto dirty = partly_applied(connection);
  if (!dirty) return std::unexpected(std::move(dirty).error());
  // This check comes first: while a version is marked as partly applied, neither the other checks
  // nor a new script runs.
  if (!dirty->empty()) {
    return std::unexpected(Error::migrate(
        fmt::format("migration {} was only partly applied", dirty->front())));
  }
  auto applied = applied_migrations(connection);
  if (!applied) return std::unexpected(std::move(applied).error());
  // Recorded versions are looked up among the embedded ones before anything is applied, so a
  // database migrated by a newer program is refused untouched. With an empty migration list, any
  // recorded row ends here.
  for (const Applied& row : *applied) {
    auto known = std::ranges::find(ordered, row.version, &Migration::version);
    if (known == ordered.end()) {
      return std::unexpected(Error::migrate(fmt::format(
          "migration {} was applied but is not among the embedded migrations", row.version)));
    }
  }
  // The walk stops at the first gap. With versions 1, 2, 3 embedded and 1, 3 recorded, it checks 1
  // and returns 2; the checksum of 3 is compared on the next pass, once 2 is recorded.
  for (const Migration* migration : ordered) {
    auto recorded = std::ranges::find(*applied, migration->version, &Applied::version);
    if (recorded == applied->end()) return migration;
    // The two containers differ in type, and ranges::equal also compares lengths, so a stored
    // checksum of 20 bytes never matches the 48 computed here.
    if (!std::ranges::equal(recorded->checksum, migration->checksum)) {
      return std::unexpected(Error::migrate(fmt::format(
          "migration {} was changed after it was applied (checksum differs)", migration->version)));
    }
  }
  return nullptr;
}

// Applies the next missing migration; false when there was none. The bookkeeping is read and
// the script run under one write lock (an immediate transaction), so a second process migrating
// the same file at the same moment waits, then reads what the first one applied.
Result<bool> apply_next(Connection& connection, const std::vector<const Migration*>& ordered) {
  // The clock starts before the transaction, so the recorded time includes any wait for the write
  // lock and the bookkeeping checks.
  auto started = std::chrono::steady_clock::now();
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(std::move(transaction).error());
  auto missing = first_missing(connection, ordered);
  if (!missing) return std::unexpected(std::move(missing).error());
  const Migration* migration = *missing;
  // Nothing was written, but the commit still ends the transaction and gives up the write lock.
  if (migration == nullptr) {
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(std::move(committed).error());
    }
    return false;
  }
  if (auto ran = connection.execute_script(migration->sql); !ran) {
    return std::unexpected(std::move(ran).error());
  }
  // The row goes into the script's own transaction, so both are committed or neither is. The -1
  // stands in until the duration is known.
  auto recorded = connection.execute(
      "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
      "VALUES (?, ?, TRUE, ?, -1)",
      migration->version, migration->description, migration->checksum);
  if (!recorded) return std::unexpected(std::move(recorded).error());
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed).error());
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  // The duration includes the commit, so it can only be stored afterwards. If this update fails,
  // the caller gets an error although the migration is committed; the next run finds its row, with
  // execution_time still -1, and goes on.
  auto timed = connection.execute("UPDATE _migrations SET execution_time = ? WHERE version = ?",
                                  static_cast<std::int64_t>(elapsed.count()), migration->version);
  if (!timed) return std::unexpected(std::move(timed).error());
  return true;
}

}  // namespace

Sha384 sha384(std::string_view bytes) {
  Sha384 digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1 ||
      size != digest.size()) {
    std::abort();  // only fails when OpenSSL itself is broken
  }
  return digest;
}

Migration Migration::make(std::int64_t version, std::string description, std::string_view sql) {
  return Migration{version, std::move(description), sql, sha384(sql)};
}

Result<void> run_migrations(Connection& connection, std::span<const Migration> migrations) {
  if (auto created = connection.execute_script(kCreateTable); !created) {
    return std::unexpected(std::move(created).error());
  }
  // Sorting pointers leaves the caller's span in its order and copies no scripts.
  std::vector<const Migration*> ordered;
  for (const Migration& migration : migrations) ordered.push_back(&migration);
  std::ranges::sort(ordered, {}, &Migration::version);
  // Three missing migrations take four passes: three return true and the last returns false.
  for (;;) {
    auto applied = apply_next(connection, ordered);
    if (!applied) return std::unexpected(std::move(applied).error());
    if (!*applied) return {};
  }
}

}  // namespace platform::sqlite
