#pragma once
// The semantic service: the application's one entry to the vector database. It holds the
// opened table "vectordb" (one row per embedded chunk: id, source_id, vector of 384 floats),
// its Arrow schema and the on-device embedding model.
//
// Ownership: a Semantic is a small handle; copies share the table, the schema and the model,
// so a detached task may keep a copy for as long as it runs.
// Thread-safety: immutable; search() and add_embeddings() may run at once from any threads
// (the table handle orders queries and appends).

#include <arrow/api.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/semantic/llamacpp.hpp"
#include "vrelldb/error.hpp"

namespace vrelldb::table {
class Table;
}

namespace nollo::semantic::semantic {

/// The vector table's name and its vectors' width.
inline constexpr std::string_view kTableName = "vectordb";
inline constexpr std::int32_t kDimensions = 384;

/// The table's schema: "id" Int64 not null, "source_id" Int64 not null, "vector" nullable
/// FixedSizeList<384> of nullable Float32 items named "item"; no metadata.
std::shared_ptr<arrow::Schema> vector_schema();

using RecordBatches = std::vector<std::shared_ptr<arrow::RecordBatch>>;

/// Connects to the database at `collection` and opens `table_name`, creating it empty with the
/// schema when it cannot be opened. Logs "initializing client 1", "initialized client", "table
/// already exists" or "table created". Errors: the connection's, the creation's.
[[nodiscard]] Result<std::shared_ptr<vrelldb::table::Table>> open_vector_table(
    std::string_view collection, std::string_view table_name);

/// Deletes the rows of `table` whose source_id is one of `source_ids` (the vectors of those
/// files' chunks), in deletes of at most 1000 ids each. An empty list deletes nothing.
/// Errors: the table's; deletes done before a failure stay.
[[nodiscard]] Result<void> remove_vectors_of_files(const vrelldb::table::Table& table,
                                                   std::span<const std::int64_t> source_ids);

/// How old a version of the vector table must be before the cleanup after an indexing run
/// removes it. Not zero: a question's search reads the version that was newest when it began,
/// and a run's writes may supersede that version while the search still reads it. Half a
/// minute keeps the versions a run has just made while the next run still finds them old
/// enough to go; a search whose older version goes under it searches the newest one again.
inline constexpr std::chrono::seconds kOldVersionAge{30};

/// What one cleanup of the vector table removed.
struct RemovedVersions {
  std::uint64_t versions = 0;
  std::uint64_t bytes = 0;
};

/// Removes the versions of `table` committed more than `age` ago (never the newest) and every
/// file only they reference: manifests, transaction and deletion files, and the data files of
/// slices whose rows were all deleted or stored again since. Files no version references are
/// left to the engine's own rule (kept for a week: a write in flight may own them).
/// Errors: the table's (a table checked out at a fixed version, an unreadable manifest, a file
/// that cannot be deleted); what was deleted before a failure stays deleted.
[[nodiscard]] Result<RemovedVersions> remove_old_versions(const vrelldb::table::Table& table,
                                                          std::chrono::seconds age);

class Semantic {
 public:
  /// Connects to the database at `collection`, opens `table_name` (creating it empty with the
  /// schema when it cannot be opened) and loads the embedding model from `resource_dir`.
  /// Logs "initializing client 1", "initialized client", "table already exists" or "table
  /// created", "Using local LLm". Errors: the connection's, the creation's, the model's.
  [[nodiscard]] static Result<Semantic> initialize(std::string_view collection,
                                                   std::string_view table_name,
                                                   const std::filesystem::path& resource_dir);

  /// The service over `table`, an opened vector table (shared with whoever else holds it), and
  /// the model loaded from `resource_dir`. Logs "Using local LLm". Errors: the model's.
  [[nodiscard]] static Result<Semantic> with_table(std::shared_ptr<vrelldb::table::Table> table,
                                                   const std::filesystem::path& resource_dir);

  /// The `limit` rows nearest `query` by cosine distance (all columns and "_distance", 1 - cos),
  /// nearest first, as the stream yields them in batches of at most 1024 rows. The stored
  /// vectors' lengths do not matter; a stored zero vector has no angle and comes after every
  /// other row. A search whose version a cleanup removes while it reads it searches the newest
  /// version once more. Requires: `query` is not the zero vector (every distance would be
  /// undefined). Errors: the database interface's, of the query or of the stream.
  [[nodiscard]] Result<RecordBatches> search(std::span<const float> query, std::size_t limit) const;

  /// Stores one row per position (one new table version); a row whose id is already stored
  /// replaces that row, so storing the same ids again never duplicates them.
  /// Requires: the three lists have the same length.
  /// Errors: an embedding of another width than 384 (nothing appended); the append's.
  [[nodiscard]] Result<void> add_embeddings(std::span<const std::int64_t> ids,
                                            std::span<const std::int64_t> source_ids,
                                            std::span<const llamacpp::Embedding> embeddings) const;

  const std::shared_ptr<vrelldb::table::Table>& table() const { return table_; }
  const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }
  const llamacpp::LocalAI& llm() const { return *llm_; }

 private:
  Semantic(std::shared_ptr<vrelldb::table::Table> table, std::shared_ptr<arrow::Schema> schema,
           std::shared_ptr<const llamacpp::LocalAI> llm)
      : table_(std::move(table)), schema_(std::move(schema)), llm_(std::move(llm)) {}

  [[nodiscard]] vrelldb::Result<RecordBatches> search_once(std::span<const float> query,
                                                           std::size_t limit) const;

  std::shared_ptr<vrelldb::table::Table> table_;
  std::shared_ptr<arrow::Schema> schema_;
  std::shared_ptr<const llamacpp::LocalAI> llm_;
};

}  // namespace nollo::semantic::semantic
