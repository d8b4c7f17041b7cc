/*
 * Reads and changes the rows of the `files` table over pooled connections. Queries that return
 * whole files go through one helper, which binds the arguments and converts rows by column name.
 * Each writing method takes a connection, begins a transaction and commits as its last database
 * step, so an error on the way returns before anything is committed. The `to_scan` column carries
 * a file's processing status, and removing or requeueing a file after a walk also deletes its
 * chunks from `content` in the same transaction.
 */
#include "nollo/models/files.hpp"

#include "nollo/models/columns.hpp"
#include "platform/result/try.hpp"
#include "platform/sqlite/transaction.hpp"

namespace nollo::models::files {
namespace {

using platform::sqlite::Result;
using platform::sqlite::Row;
using platform::sqlite::Transaction;

// A row that breaks a uniqueness constraint is skipped without an error, and the rest of the batch
// still goes in. The column order must match the binding order in insert_rows.
constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO files (added_path, parent_path, name, path, is_folder, hash, "
    "matcher_type, mime_type, extension, size, to_scan, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Touches the status alone: a recorded failure and its version stay until kRequeueFailed or
// kRequeue clears them.
constexpr std::string_view kUpdateStatus = "UPDATE files SET to_scan = ? WHERE id = ?";
constexpr std::string_view kMarkFailed =
    "UPDATE files SET to_scan = ?, failure = ?, failure_version = ? WHERE id = ?";
constexpr std::string_view kFailedVersions =
    "SELECT id, failure_version FROM files WHERE to_scan = ?";
constexpr std::string_view kRequeueFailed =
    "UPDATE files SET to_scan = ?, failure = NULL, failure_version = NULL WHERE id = ?";
// Ids are only meaningful together with the source type, so both are tested. The literal must
// equal content::kSourceTypeFiles, which the extractors store.
constexpr std::string_view kDeleteContent =
    "DELETE FROM content WHERE source_id = ? AND source_type = 'files'";
constexpr std::string_view kDeleteFile = "DELETE FROM files WHERE id = ?";
// Keeps the row's id, paths and name, and clears the failure of the earlier attempt along with its
// version.
constexpr std::string_view kRequeue =
    "UPDATE files SET hash = ?, matcher_type = ?, mime_type = ?, extension = ?, size = ?, "
    "to_scan = ?, created_at = ?, updated_at = ?, failure = NULL, failure_version = NULL "
    "WHERE id = ?";

// Columns are read by name, in field order; any column that does not fit fails the row.
Result<File> file_from_row(const Row& row) {
  File file;
  ZORV_ASSIGN_OR_RETURN(file.id, row.get<std::int64_t>("id"));
  ZORV_ASSIGN_OR_RETURN(file.parent_path, row.get<std::optional<std::string>>("parent_path"));
  ZORV_ASSIGN_OR_RETURN(file.added_path, row.get<std::string>("added_path"));
  ZORV_ASSIGN_OR_RETURN(file.name, row.get<std::string>("name"));
  ZORV_ASSIGN_OR_RETURN(file.path, row.get<std::string>("path"));
  ZORV_ASSIGN_OR_RETURN(file.is_folder, row.get<bool>("is_folder"));
  ZORV_ASSIGN_OR_RETURN(file.hash, row.get<std::optional<std::string>>("hash"));
  ZORV_ASSIGN_OR_RETURN(file.matcher_type, row.get<std::optional<std::string>>("matcher_type"));
  ZORV_ASSIGN_OR_RETURN(file.mime_type, row.get<std::optional<std::string>>("mime_type"));
  ZORV_ASSIGN_OR_RETURN(file.extension, row.get<std::optional<std::string>>("extension"));
  ZORV_ASSIGN_OR_RETURN(file.size, row.get<std::optional<std::int64_t>>("size"));
  ZORV_ASSIGN_OR_RETURN(file.to_scan, row.get<std::string>("to_scan"));
  ZORV_ASSIGN_OR_RETURN(file.created_at, columns::datetime_column(row, "created_at"));
  ZORV_ASSIGN_OR_RETURN(file.updated_at, columns::datetime_column(row, "updated_at"));
  ZORV_ASSIGN_OR_RETURN(file.failure, row.get<std::optional<std::string>>("failure"));
  return file;
}

// `args` fill the placeholders of `sql` in order. The statement is declared after the connection,
// so it is destroyed before the connection handle.
template <typename... Args>
Result<std::vector<File>> list(const platform::sqlite::Pool& pool, std::string_view sql,
                               const Args&... args) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  ZORV_ASSIGN_OR_RETURN(auto statement, connection->prepare(sql));
  ZORV_TRY(statement.bind_all(args...));
  return statement.fetch_all(file_from_row);
}

// An absent value is written as null instead of leaving its key out, so every file has the same
// set of keys.
nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json datetime_json(const std::optional<datetime::DateTime>& value) {
  return value ? nlohmann::ordered_json(datetime::to_json_text(*value))
               : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const File& file) {
  // Starts from a fresh object, which discards whatever `json` held. ordered_json keeps insertion
  // order, so the order of these assignments is the key order of the output.
  json = nlohmann::ordered_json::object();
  json["id"] = file.id;
  json["parent_path"] = optional_json(file.parent_path);
  json["added_path"] = file.added_path;
  json["name"] = file.name;
  json["path"] = file.path;
  json["is_folder"] = file.is_folder;
  json["hash"] = optional_json(file.hash);
  json["matcher_type"] = optional_json(file.matcher_type);
  json["mime_type"] = optional_json(file.mime_type);
  json["extension"] = optional_json(file.extension);
  json["size"] = file.size ? nlohmann::ordered_json(*file.size) : nlohmann::ordered_json(nullptr);
  json["to_scan"] = file.to_scan;
  json["created_at"] = datetime_json(file.created_at);
  json["updated_at"] = datetime_json(file.updated_at);
  json["failure"] = optional_json(file.failure);
}

namespace {

// Runs inside the caller's transaction and neither begins nor commits one. One prepared statement
// is bound anew for each file; `file.id` is not written.
Result<void> insert_rows(platform::sqlite::Connection& connection, std::span<const File> files) {
  ZORV_ASSIGN_OR_RETURN(auto insert, connection.prepare(kInsert));
  for (const File& file : files) {
    ZORV_TRY(insert.bind_all(
        file.added_path, file.parent_path, file.name, file.path, file.is_folder, file.hash,
        file.matcher_type, file.mime_type, file.extension, file.size, file.to_scan,
        columns::datetime_text(file.created_at), columns::datetime_text(file.updated_at)));
    ZORV_TRY(insert.execute());
  }
  return {};
}

}  // namespace

Result<void> FileRepository::batch_insert(std::span<const File> files) const {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool_.acquire());
  ZORV_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(*connection));
  ZORV_TRY(insert_rows(*connection, files));
  return transaction.commit();
}

// Applies all changes of a walk in one commit, so readers do not see a file gone while its chunks
// remain. Removals come before additions: if a removed path is added again, its old row can no
// longer make INSERT OR IGNORE skip the new one.
Result<void> FileRepository::apply_walk(const WalkChanges& changes) const {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool_.acquire());
  ZORV_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(*connection));
  ZORV_ASSIGN_OR_RETURN(auto delete_content, connection->prepare(kDeleteContent));
  ZORV_ASSIGN_OR_RETURN(auto delete_file, connection->prepare(kDeleteFile));
  for (const std::int64_t id : changes.removed) {
    ZORV_TRY(delete_content.bind_all(id));
    ZORV_TRY(delete_content.execute());
    ZORV_TRY(delete_file.bind_all(id));
    ZORV_TRY(delete_file.execute());
  }
  ZORV_ASSIGN_OR_RETURN(auto requeue, connection->prepare(kRequeue));
  for (const File& file : changes.requeued) {
    // The chunks of the old text must go first. Storing the new text adds rows and skips known
    // hashes, but does not remove finished chunks, so outdated ones would stay beside the new.
    ZORV_TRY(delete_content.bind_all(file.id));
    ZORV_TRY(delete_content.execute());
    // Always queues the file, whatever `file.to_scan` holds.
    ZORV_TRY(requeue.bind_all(file.hash, file.matcher_type, file.mime_type, file.extension,
                              file.size, kFileQueued, columns::datetime_text(file.created_at),
                              columns::datetime_text(file.updated_at), file.id));
    ZORV_TRY(requeue.execute());
  }
  ZORV_TRY(insert_rows(*connection, changes.added));
  return transaction.commit();
}

Result<std::vector<File>> FileRepository::list_under(std::string_view path) const {
  // A range over the path index: below "/a" are the paths from "/a/" up to "/a0" ('0' follows
  // '/'), compared byte by byte.
  std::string below(path);
  // The root "/" already ends with a slash; adding another would search below "//" and miss its
  // children. For "/a" the range holds "/a/x" but not "/ab", since 'b' sorts after '0'. Unlike
  // with a LIKE pattern, '%' and '_' in a path have no special meaning.
  if (!below.ends_with('/')) below += '/';
  std::string end = below;
  end.back() = '0';
  return list(pool_, "SELECT * FROM files WHERE path = ? OR (path >= ? AND path < ?) ORDER BY path",
              path, below, end);
}

Result<std::vector<File>> FileRepository::list_by_added_root_folder(
    std::string_view added_path) const {
  return list(pool_, "SELECT * FROM files WHERE added_path = ?", added_path);
}

// Smallest files come first, and SQLite sorts a null size before any number. Folders are left out
// even when their status matches.
Result<std::vector<File>> FileRepository::list_by_to_extract(std::string_view status) const {
  return list(pool_, "SELECT * FROM files WHERE to_scan = ? AND is_folder = false ORDER BY size",
              status);
}

Result<std::vector<File>> FileRepository::list_by_parent_path(
    std::optional<std::string_view> parent_path) const {
  // In SQL "parent_path = NULL" is never true, so rows without a parent need a query of their own.
  if (!parent_path) return list(pool_, "SELECT * FROM files WHERE parent_path IS NULL");
  return list(pool_, "SELECT * FROM files WHERE parent_path = ?", *parent_path);
}

Result<std::uint64_t> FileRepository::file_update_status(std::int64_t id,
                                                         std::string_view status) const {
  // An unknown id is no error: the update matches nothing and the result is 0.
  ZORV_ASSIGN_OR_RETURN(auto connection, pool_.acquire());
  ZORV_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(*connection));
  ZORV_ASSIGN_OR_RETURN(std::uint64_t changed, connection->execute(kUpdateStatus, status, id));
  ZORV_TRY(transaction.commit());
  return changed;
}

// Status, reason and version are set by one statement, so a failed row carries the version that
// requeue_failed_before later compares. A repeated failure overwrites the earlier reason and
// version.
Result<std::uint64_t> FileRepository::mark_failed(std::int64_t id, std::string_view reason,
                                                  std::string_view version) const {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool_.acquire());
  ZORV_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(*connection));
  ZORV_ASSIGN_OR_RETURN(std::uint64_t changed, connection->execute(kMarkFailed, kContentWriteFailed,
                                                                   reason, version, id));
  ZORV_TRY(transaction.commit());
  return changed;
}

Result<std::vector<std::int64_t>> FileRepository::requeue_failed_before(
    std::string_view version) const {
  // Selecting and requeueing share one transaction, and the ids are returned only after the
  // commit. Unlike apply_walk, this leaves the files' content rows alone.
  ZORV_ASSIGN_OR_RETURN(auto connection, pool_.acquire());
  ZORV_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(*connection));
  ZORV_ASSIGN_OR_RETURN(auto failed, connection->prepare(kFailedVersions));
  ZORV_TRY(failed.bind_all(kContentWriteFailed));
  // Versions are compared by their numbers, which SQL cannot do.
  ZORV_ASSIGN_OR_RETURN(auto older, failed.fetch_all([&](const Row& row) -> Result<std::int64_t> {
    ZORV_ASSIGN_OR_RETURN(const auto recorded, row.get<std::optional<std::string>>("failure_version"));
    ZORV_ASSIGN_OR_RETURN(const std::int64_t id, row.get<std::int64_t>("id"));
    // The callback must return a value for each row, so -1 marks those to leave alone, and the
    // erase below removes them. A row without a recorded version counts as older and is requeued.
    // Comparing as text would go wrong: "1.10.0" sorts before "1.9.0".
    return recorded && !is_older_version(*recorded, version) ? -1 : id;
  }));
  std::erase(older, -1);
  ZORV_ASSIGN_OR_RETURN(auto requeue, connection->prepare(kRequeueFailed));
  for (const std::int64_t id : older) {
    ZORV_TRY(requeue.bind_all(kFileQueued, id));
    ZORV_TRY(requeue.execute());
  }
  ZORV_TRY(transaction.commit());
  return older;
}

// One statement per id keeps the parameter count fixed however long the list is, and the shared
// transaction makes the change all or nothing. Repeated ids do no harm, and ids without a row are
// passed over silently.
Result<void> FileRepository::bulk_update_status(std::span<const std::int64_t> ids,
                                                std::string_view status) const {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool_.acquire());
  ZORV_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(*connection));
  ZORV_ASSIGN_OR_RETURN(auto update, connection->prepare(kUpdateStatus));
  for (std::int64_t id : ids) {
    ZORV_TRY(update.bind_all(status, id));
    ZORV_TRY(update.execute());
  }
  return transaction.commit();
}

}  // namespace nollo::models::files
