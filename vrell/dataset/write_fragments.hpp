#pragma once
// The fragment writer: turns a stream of record batches into new fragments of a dataset, one data
// file each, under the dataset's data/ folder. It commits nothing: the caller puts the fragments
// into a transaction. Dataset::write, the update, the merge-insert and compaction call it.
//
// The input is cut into groups of exactly `max_rows_per_group` rows (zero-copy slices; the last
// group holds the rest), each written as one file batch. A file is begun on the first group after
// a close, and closed after a group once it holds at least `max_rows_per_file` rows or its bytes
// reach `max_bytes_per_file` (both inclusive; the row test first, the byte test only when the
// row test did not close it). So with a group size that divides the row limit every file but the
// last holds exactly that many rows; otherwise up to limit + group - 1.
//
// Each fragment returned has id 0 (the commit numbers it), one data file named by a fresh random
// version-4 UUID with ".vrell" (relative to data/, with every field id of the schema), no
// deletion file, and the file's row count; fragments come in input order. An input without rows
// creates no file, calls no observer and returns no fragment. A data file is only ever created
// for a group it is about to hold, so no writer is finished empty.
//
// On any error the open file is dropped unfinished (its upload neither completed nor aborted),
// the files finished so far are deleted again (best effort, logged), and no fragment is
// returned. A storage error while writing a file names that file.
//
// Thread-safety: one call runs on the calling thread, one file open at a time; calls on other
// threads share nothing but the store (file names never collide).

#include <memory>
#include <utility>
#include <vector>

#include "platform/query/stream.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/fragment.hpp"

namespace vrell::dataset::write {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using vrell_io::client::Path;
using vrell_table::format::fragment::Fragment;
using ObjectStorePtr = std::shared_ptr<const vrell_io::object_store::ObjectStore>;

/// Makes each new data file and its fragment description, for one write.
class WriterGenerator {
 public:
  /// `base_dir` is the dataset's root; `schema` gives every file its schema and every fragment
  /// its field ids.
  WriterGenerator(ObjectStorePtr object_store, Path base_dir, Schema schema);

  /// A writer of a new file base_dir/data/<uuid>.vrell that records its schema as a schema-only
  /// manifest and collects statistics for every field, and a fragment (id 0, no row count)
  /// listing that file. Nothing is written yet. Errors: IO "failed to create object writer for
  /// <path>: <store error>"; the data-file writer's schema checks.
  [[nodiscard]] Result<std::pair<vrell_file::writer::FileWriter, Fragment>> new_writer() const;

 private:
  ObjectStorePtr object_store_;
  Path base_dir_;
  Schema schema_;
};

/// Deletes the data files of `fragments` (below base_dir/data), which no version names: those
/// of a write whose commit made no version. Best effort: a failure is logged as a warning and
/// the file left for the cleanup of old versions.
void remove_data_files(const vrell_io::object_store::ObjectStore& store, const Path& base_dir,
                       const std::vector<Fragment>& fragments);

/// Writes `data` as new fragments and returns them (see the file comment). Reads only the three
/// limits and the observer of `params`. Errors, each ending the call at once: InvalidInput
/// "max_rows_per_file must be at least 1, got 0" (or max_rows_per_group) before the input is
/// read; the input's errors as IO with the query engine's text; new_writer's; the observer's;
/// the data-file writer's (SchemaMismatch for a batch not compatible with `schema`, storage and
/// encoding errors of write, tell and finish; a storage error as IO "writing <path>: <error>",
/// e.g. when the disk is full).
[[nodiscard]] Result<std::vector<Fragment>> write_fragments_internal(
    ObjectStorePtr object_store, const Path& base_dir, const Schema& schema,
    platform::query::BoxedStream data, WriteParams params);

}  // namespace vrell::dataset::write
