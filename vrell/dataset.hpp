#pragma once
// `vrell::dataset::Dataset`: one dataset opened at exactly one version: the store it lives in,
// the commit handler that knows how its versions are stored, its root path, the manifest of that
// version and the session whose caches it shares. Every engine layer above the file formats holds
// one (scanner, write path, commit loop, index management, table interface, fragment handles).
//
// Datasets are made by opening (vrell/dataset/builder.hpp) or by checking out a manifest or a
// version; moving to another version never changes a dataset, it makes another one that shares
// the store, the commit handler and the session. The one field ever replaced is `manifest`: an
// operation that committed a new version through a dataset it holds exclusively (add_columns,
// alter_columns, a delete of the table interface) puts the committed manifest into it; copies
// taken earlier keep the manifest they had.
//
// Four fields are shared handles and `base` is an owned value, so a copy costs four reference-
// count increments and one path copy; layers copy datasets freely.
//
// I/O: the engine is synchronous; the operations that reach the store block the calling thread
// and run their parallel parts through vrell_core/utils/fan_out.hpp on the engine's pools.
//
// Thread-safety: a dataset may be read from any number of threads at once; it holds no lock.
// Replacing `manifest` needs exclusive access, which its holder provides.

#include <arrow/record_batch.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vrell/dataset/manifest_writer.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrell/session.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/index.hpp"
#include "vrell_index/traits.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/calendar.hpp"
#include "vrell_table/format/fragment.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset::fragment {
class FileFragment;
}  // namespace vrell::dataset::fragment
namespace vrell::dataset::scanner {
class Scanner;
}  // namespace vrell::dataset::scanner
namespace vrell::dataset::cleanup {
struct CleanupStats;
}  // namespace vrell::dataset::cleanup
namespace vrell::index {
class ScalarIndexInfo;
}  // namespace vrell::index

namespace vrell::dataset {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using vrell_io::client::Path;
using vrell_io::object_store::ObjectStore;
using vrell_io::object_store::ObjectStoreParams;
using vrell_table::format::fragment::Fragment;
using vrell_table::format::index::Index;
using vrell_table::format::manifest::Manifest;
using vrell_table::io::commit::CommitHandlerPtr;

using ObjectStorePtr = std::shared_ptr<const ObjectStore>;
using ManifestPtr = std::shared_ptr<const Manifest>;
using session::SessionPtr;

struct NewColumnTransform;
class NewColumnResultStore;
struct ColumnChange;

/// The function that computes new columns from a batch of existing ones (adding columns, type
/// changes). Called from the calling thread, one batch at a time.
using BatchUdf = std::function<Result<std::shared_ptr<arrow::RecordBatch>>(
    const std::shared_ptr<arrow::RecordBatch>&)>;

/// What `Dataset::version()` answers.
struct Version {
  std::uint64_t version = 0;
  /// The commit time; 1970-01-01T00:00:00Z when it does not fit a calendar date.
  vrell_table::format::calendar::DateTime timestamp;
  /// Always empty.
  std::map<std::string, std::string> metadata;
};

/// The caller's options for opening a dataset. The defaults are the table interface's.
struct ReadParams {
  std::uint64_t index_cache_size = 256;     ///< entries of a new session's index cache
  /// Entries of a new session's file-metadata cache.
  std::uint64_t metadata_cache_size = session::kDefaultMetadataCacheSize;
  SessionPtr session;                       ///< reuse these caches instead of new ones
  std::optional<ObjectStoreParams> store_options;
  CommitHandlerPtr commit_handler;  ///< instead of the one the address's scheme chooses
};

class Dataset {
 public:
  ObjectStorePtr object_store;      ///< every file of the dataset is read and written through it
  CommitHandlerPtr commit_handler;  ///< resolves and commits versions at this location
  Path base;                        ///< the root: data/, _versions/, _deletions/, ...
  ManifestPtr manifest;             ///< the checked-out version
  SessionPtr session;               ///< the shared caches

  /// Reads the manifest file at `manifest_path` and builds the dataset it describes: the whole
  /// object is fetched to find the footer, the message is read from its position, the reader
  /// feature flags are checked and the dictionaries of the schema's fields are loaded. The
  /// footer's magic and versions are not checked. Errors: DatasetNotFound for a missing file
  /// (path: the missing path when opening a reader notices, the base when the fetch does); IO for
  /// fewer than 16 bytes, a position past the end ("file size is too small"), fewer than 4 bytes
  /// at the position, a length past the end, a message that does not decode, other store errors;
  /// NotSupported "This dataset cannot be read by this version of Vrell. Please upgrade Vrell to
  /// read this dataset.\n Flags: <n>" for reader flags of 2 or more; dictionary loading errors.
  [[nodiscard]] static Result<Dataset> checkout_manifest(ObjectStorePtr object_store, Path base,
                                                         const Path& manifest_path,
                                                         SessionPtr session,
                                                         CommitHandlerPtr commit_handler);

  /// The same dataset at `version`, sharing the store, the handler and the session; this one is
  /// not changed. Errors: the handler's; checkout_manifest's (DatasetNotFound for a version never
  /// committed on the local and in-memory stores).
  [[nodiscard]] Result<Dataset> checkout_version(std::uint64_t version) const;
  /// The newest committed version number at this location. Errors: the handler's.
  [[nodiscard]] Result<std::uint64_t> latest_version_id() const;

  /// base/data, where the fragments' data files live.
  Path data_dir() const;
  Version version() const;

  /// One file fragment per manifest fragment, in manifest order, all sharing one new handle on a
  /// copy of this dataset. Reads nothing.
  std::vector<fragment::FileFragment> get_fragments() const;
  /// The first fragment with that id, in manifest order, or none.
  std::optional<fragment::FileFragment> get_fragment(std::uint64_t id) const;

  /// A scanner over every fragment of this version with the scanner's defaults, holding a new
  /// shared copy of this dataset (vrell/dataset/scanner.hpp). Cannot fail.
  scanner::Scanner scan() const;

  // Index metadata (vrell/dataset/indices.cpp). A field is found by id depth-first over the
  // schema; an index is named by its field's own name (the last component of a nested path).

  /// The index entries of the manifest's index section, in section order, read once per version
  /// (key: base path, version and commit time) and then served from the session's index cache;
  /// a manifest
  /// without a section gives an empty list, cached too. Nothing is cached after a failure.
  /// Errors: the handler's resolve_version; read_manifest_indexes'.
  [[nodiscard]] Result<std::shared_ptr<const std::vector<Index>>> load_indices() const;
  /// Every entry named `name` (an index and its deltas), in section order.
  [[nodiscard]] Result<std::vector<Index>> load_indices_by_name(std::string_view name) const;
  /// A copy of the first single-field entry whose field's own name is `column` and which can be
  /// a scalar index (its field is not nested: a nested column's index is a vector index, which
  /// answers no scalar question); none when no entry matches, when `column` is a leaf name
  /// several fields share, and for entries whose field is gone. Errors: load_indices'.
  [[nodiscard]] Result<std::optional<Index>> load_scalar_index_for_column(
      std::string_view column) const;
  /// Field name -> Arrow type of every single-field entry (later entries replace earlier ones;
  /// leaf names several fields share and nested columns, whose indexes are vector indexes, are
  /// left out), built anew on every call. Errors:
  /// load_indices'; Internal "Index referenced a field with id <id> which did not exist in the
  /// schema".
  [[nodiscard]] Result<vrell::index::ScalarIndexInfo> scalar_index_info() const;
  /// The fragments, in manifest order, in none of the bitmaps of the entries named `name` (every
  /// fragment when no entry has that name). Errors: load_indices'; Index "Please upgrade vrell to
  /// 0.8+ to use this function" for an entry without a bitmap.
  [[nodiscard]] Result<std::vector<Fragment>> unindexed_fragments(std::string_view name) const;

  // Opening indexes through the session's index cache (vrell/index/open.cpp).

  /// The B-tree index `uuid` (hyphenated text): the cached one, else loaded from
  /// base/_indices/<uuid> and cached. `column` is not used. Errors: BTreeIndex::load's, unchanged
  /// (nothing is cached then).
  [[nodiscard]] Result<std::shared_ptr<vrell_index::scalar::ScalarIndex>> open_scalar_index(
      std::string_view column, std::string_view uuid) const;
  /// The index `uuid` of either kind: a cached scalar, then a cached vector index; otherwise
  /// base/_indices/<uuid>/index.idx is probed: present opens the vector index, not found the
  /// scalar one. Errors: the chosen opener's; IO with the store's text for other probe failures.
  [[nodiscard]] Result<std::shared_ptr<const vrell_index::Index>> open_generic_index(
      std::string_view column, std::string_view uuid) const;

  // Index creation and optimisation (vrell/index/create.cpp, vrell/index/optimize.cpp); both
  // commit one CreateIndex version and, on success only, move this dataset to it.
  // Requires: exclusive access.

  /// Builds an index on the one column of `columns` (a dotted name reaches a nested field) and
  /// commits it. `name` defaults to "<column>_idx"; `replace` lets it take the name of an index
  /// on the same field. See vrell/index/create.hpp for the checks and their errors.
  [[nodiscard]] Result<void> create_index(std::span<const std::string> columns,
                                          vrell_index::IndexType index_type,
                                          std::optional<std::string> name,
                                          const vrell_index::IndexParams& params, bool replace);
  /// Folds the unindexed fragments into every index (groups of one name, in name order) and
  /// commits the result; without indexes nothing is written. See vrell/index/append.hpp.
  [[nodiscard]] Result<void> optimize_indices(
      const vrell_index::optimize::OptimizeOptions& options);

  /// The live rows of all fragments, counted at most 16 fragments at a time (span "count_rows").
  /// Errors: the first failing fragment count.
  [[nodiscard]] Result<std::uint64_t> count_rows() const;
  /// The rows at `offsets` among the live rows (fragment after fragment in manifest order), in
  /// the request's order, repeats included, with the projection's columns (span "take", field
  /// "num_rows"). Each row is read once; fragments past the largest offset are not counted.
  /// Errors: InvalidInput "Called take on an empty dataset." (offsets given, no fragment);
  /// InvalidInput "Row index <n> is beyond the range of the dataset." with the smallest offending
  /// offset, before anything is read; the fragments' errors; Arrow when the batches disagree.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> take(
      std::span<const std::uint64_t> offsets, const Schema& projection) const;
  /// The rows with these row ids (fragment id << 32 | physical offset), one per id in the
  /// request's order, with the projection's columns (no "_rowid"); see take_rows.cpp for the
  /// three ways of reading. Deleted rows give no row. Errors: InvalidInput "row_id belongs to
  /// non-existant fragment: <id>" (consecutive ids) or "<n> of <m> row ids are not in the
  /// dataset: row_id <id> belongs to non-existant fragment: <fragment>" (the first such id in
  /// request order), before anything is read; the fragments' errors; Arrow when the pieces do
  /// not join.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> take_rows(
      std::span<const std::uint64_t> row_ids, const Schema& projection) const;
  /// `n` distinct live-row offsets drawn uniformly without replacement (the calling thread's
  /// system-seeded generator), read with take in the order drawn. Errors: count_rows's and
  /// take's; InvalidInput when `n` exceeds the live rows.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> sample(std::uint64_t n,
                                                                   const Schema& projection) const;

  /// Deletes the versions committed before now - `older_than` (never this one or newer ones) and
  /// the files only they reference; see vrell/dataset/cleanup/cleanup.hpp, which the caller
  /// includes for the result.
  [[nodiscard]] Result<cleanup::CleanupStats> cleanup_old_versions(
      std::chrono::seconds older_than, std::optional<bool> delete_unverified) const;

  /// Adds columns computed from the existing ones and commits them as a new version (one new
  /// data file per fragment); on success this dataset stands at that version, on failure it is
  /// unchanged. See vrell/dataset/schema_evolution.hpp. Requires: exclusive access.
  [[nodiscard]] Result<void> add_columns(NewColumnTransform transform,
                                         std::optional<std::vector<std::string>> read_columns);
  /// Renames columns, changes their nullability and their types, and commits the result.
  /// Requires: exclusive access.
  [[nodiscard]] Result<void> alter_columns(std::span<const ColumnChange> changes);
  /// Deletes the rows matching a SQL predicate and commits one Delete version (the predicate
  /// recorded as given); on success this dataset stands at it, on failure nothing is committed.
  /// " true " / "FALSE" (any case, blanks trimmed) read no row. See vrell/dataset/delete.cpp.
  /// Errors: the fragments' deletes (the first to fail); the commit's. Requires: exclusive access.
  [[nodiscard]] Result<void> delete_rows(std::string_view predicate);
  /// Writes, fragment after fragment in manifest order, one new data file per fragment with the
  /// columns `function` computes from the read columns, and returns the fragments' new metadata.
  /// Commits nothing.
  [[nodiscard]] Result<std::vector<Fragment>> add_columns_impl(
      std::optional<std::vector<std::string>> read_columns,
      std::optional<std::pair<Schema, Schema>> preset_schemas, const BatchUdf& function,
      std::shared_ptr<NewColumnResultStore> result_store) const;

  /// Writes `batches` as a new version of the dataset at `uri`: creates, appends or overwrites
  /// as the parameters' mode says (none: the defaults). See vrell/dataset/write_dataset.hpp.
  [[nodiscard]] static Result<Dataset> write(std::shared_ptr<arrow::RecordBatchReader> batches,
                                             std::string_view uri,
                                             std::optional<write::WriteParams> params);
  /// The body of write, inside the info span "write_impl" (field "uri").
  [[nodiscard]] static Result<Dataset> write_impl(std::shared_ptr<arrow::RecordBatchReader> batches,
                                                  std::string_view uri,
                                                  std::optional<write::WriteParams> params);
  /// The store (its base path set), the dataset's base path and the commit handler of a write to
  /// `uri`. See vrell/dataset/write_dataset.hpp.
  [[nodiscard]] static Result<std::tuple<ObjectStore, Path, CommitHandlerPtr>> params_from_uri(
      std::string_view uri, CommitHandlerPtr commit_handler,
      const std::optional<ObjectStoreParams>& store_params);

  /// `Dataset { object_store: ..., commit_handler: ..., base: ..., manifest: ..., session: ... }`.
  std::string debug() const;
};

}  // namespace vrell::dataset
