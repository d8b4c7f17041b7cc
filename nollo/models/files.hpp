#pragma once
// The catalogue table `files`: one row per catalogued file or folder, and the only code that
// queries it.
//
// Every operation returns the database error and logs nothing; callers decide how to report.
// Thread-safety: a FileRepository is a cheap handle over the pool it is given (which it shares,
// see platform/sqlite/pool.hpp); use it from any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/models/datetime.hpp"
#include "nollo/version.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::models::files {

// Values of `to_scan`.
inline constexpr std::string_view kFileQueued = "FileQueued";
inline constexpr std::string_view kContentWritten = "ContentWritten";
inline constexpr std::string_view kMimeFailed = "MimeFailed";
inline constexpr std::string_view kContentWriteFailed = "ContentWriteFailed";

/// One row of `files`. Field order is the key order of the JSON form.
struct File {
  std::int64_t id = 0;  // given by the database; never written by the application
  std::optional<std::string> parent_path;
  std::string added_path;
  std::string name;
  std::string path;
  bool is_folder = false;
  std::optional<std::string> hash;
  std::optional<std::string> matcher_type;
  std::optional<std::string> mime_type;
  std::optional<std::string> extension;
  std::optional<std::int64_t> size;
  std::string to_scan;
  std::optional<datetime::DateTime> created_at;
  std::optional<datetime::DateTime> updated_at;
  /// Why the file could not be extracted, with to_scan "ContentWriteFailed"; absent otherwise
  /// (and for files marked failed before the reason was kept). The column failure_version,
  /// which says what version recorded it, is read by requeue_failed_before alone.
  std::optional<std::string> failure;

  bool operator==(const File&) const = default;
};

/// The JSON form: keys in field order, absent optionals as null, date-times in the JSON text
/// form. Use nlohmann::ordered_json to keep the key order.
void to_json(nlohmann::ordered_json& json, const File& file);

/// What one walk changes in the catalogue, applied in one transaction (apply_walk).
struct WalkChanges {
  /// Rows to delete with their content rows (files gone from the walked folder, or whose kind
  /// changed between file and folder).
  std::vector<std::int64_t> removed;
  /// Stored rows (by id) whose file changed: their content rows are deleted and the row takes
  /// the new size, hash, type fields and times, with to_scan "FileQueued" and no failure.
  std::vector<File> requeued;
  /// New rows, inserted as batch_insert does.
  std::vector<File> added;
};

class FileRepository {
 public:
  /// A repository over `pool`: the process's catalogue in the application, a test's own one.
  explicit FileRepository(platform::sqlite::Pool pool) : pool_(std::move(pool)) {}

  /// The catalogue the repository works on.
  const platform::sqlite::Pool& pool() const { return pool_; }

  /// Inserts `files` in order in one transaction ("INSERT OR IGNORE": a stored path keeps its
  /// row unchanged). The first failing row (for instance a parent_path that names no stored or
  /// earlier path) rolls the whole batch back and returns its error.
  [[nodiscard]] platform::sqlite::Result<void> batch_insert(std::span<const File> files) const;

  /// Applies `changes` in one transaction: removals (with their content rows), then re-queued
  /// rows (their content rows deleted), then the new rows. The first failing statement rolls
  /// everything back and returns its error. Deleting a folder row also deletes the rows that
  /// name it as their parent (the schema's cascade).
  [[nodiscard]] platform::sqlite::Result<void> apply_walk(const WalkChanges& changes) const;

  /// Rows whose path is `path` or lies below it (starts with `path` and a separator), in path
  /// order; "/" gives every absolute path.
  [[nodiscard]] platform::sqlite::Result<std::vector<File>> list_under(std::string_view path) const;

  /// Rows whose added_path equals `added_path`, in the database's order.
  [[nodiscard]] platform::sqlite::Result<std::vector<File>> list_by_added_root_folder(
      std::string_view added_path) const;

  /// Files (never folders) whose to_scan equals `status`, by ascending size (null sizes first).
  [[nodiscard]] platform::sqlite::Result<std::vector<File>> list_by_to_extract(
      std::string_view status) const;

  /// Direct entries of the folder `parent_path`; with nullopt, the rows without a parent (one
  /// per chosen folder or file).
  [[nodiscard]] platform::sqlite::Result<std::vector<File>> list_by_parent_path(
      std::optional<std::string_view> parent_path) const;

  /// Sets to_scan of row `id` in its own transaction; returns the rows changed (0 for an unknown
  /// id). updated_at is not touched.
  [[nodiscard]] platform::sqlite::Result<std::uint64_t> file_update_status(
      std::int64_t id, std::string_view status) const;

  /// Marks row `id` "ContentWriteFailed" with `reason` as its failure, recorded by `version`
  /// of the application, in its own transaction; its content rows stay. Returns the rows
  /// changed (0 for an unknown id).
  [[nodiscard]] platform::sqlite::Result<std::uint64_t> mark_failed(
      std::int64_t id, std::string_view reason, std::string_view version = kAppVersion) const;

  /// Queues again, in one transaction, the files marked "ContentWriteFailed" by a version
  /// older than `version` (is_older_version; a failure recorded without a version counts as
  /// older): to_scan becomes "FileQueued" and the failure and its version are cleared, so the
  /// next extraction tries each once more. Returns their ids.
  [[nodiscard]] platform::sqlite::Result<std::vector<std::int64_t>> requeue_failed_before(
      std::string_view version = kAppVersion) const;

  /// Sets to_scan of every row in `ids` in one transaction; the first failure rolls all back.
  [[nodiscard]] platform::sqlite::Result<void> bulk_update_status(std::span<const std::int64_t> ids,
                                                                  std::string_view status) const;

 private:
  platform::sqlite::Pool pool_;
};

}  // namespace nollo::models::files
