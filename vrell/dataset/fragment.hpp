#pragma once
// `vrell::dataset::fragment::FileFragment`: the handle through which the engine reads one
// fragment of an open dataset: the dataset (shared) and the fragment's metadata as the manifest
// records it. It holds no open file: each `open` builds a new FragmentReader over the data files
// a read needs (a file holding none of the projected columns is not opened, except the first one
// when row ids are asked for, since it produces them) and the fragment's deletion vector.
//
// Offsets: a physical offset counts the rows of the fragment's data files from 0, deleted rows
// included (the low 32 bits of `_rowid`); a logical index counts only the rows not deleted.
//
// Deletion vectors are read once per session and path and then served from the session's
// file-metadata cache (get_deletion_vector); data-file metadata comes from the same cache.
// Deletion files are written once, under a new random id each time (write_deletions), and the
// metadata returned names the new file; it takes effect when a caller commits it.
//
// Data-file paths come from the manifest, which is outside input: a path that is absolute or has
// an empty, "." or ".." segment is refused (IO) before it is joined under data/.
//
// Thread-safety: immutable after construction; share freely. Its operations take no lock; the
// only shared mutable structure they touch is the session's cache, which synchronises itself.

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment_reader.hpp"
#include "vrell_core/utils/roaring.hpp"

namespace vrell::dataset::updater {
class Updater;
}  // namespace vrell::dataset::updater

namespace vrell::dataset::fragment {

using vrell_core::utils::roaring::Bitmap;

class FileFragment {
 public:
  FileFragment(std::shared_ptr<const Dataset> dataset, Fragment metadata)
      : dataset_(std::move(dataset)), metadata_(std::move(metadata)) {}

  std::uint64_t id() const { return metadata_.id; }
  const Fragment& metadata() const { return metadata_; }
  const std::shared_ptr<const Dataset>& dataset() const { return dataset_; }

  /// A reader of `projection` (its columns in its order, `_rowid` last when asked). The data
  /// files are opened one after another while the deletion vector loads. Errors: IO "Does not
  /// find any data file for schema: <projection>\nfragment_id=<id>" when no file takes part; the
  /// path check's IO error; the data-file and deletion-file readers'; FragmentReader::try_new's
  /// and with_row_id's.
  [[nodiscard]] Result<FragmentReader> open(const Schema& projection, bool with_row_id) const;

  /// Rows in the data files, deleted ones included: the recorded count when the manifest has a
  /// writer version, else the first data file's length. Errors: IO "Fragment <id> does not
  /// contain any data"; the data-file reader's.
  [[nodiscard]] Result<std::uint64_t> physical_rows() const;
  /// The deleted rows: the recorded count, else the deletion file's (read anew, not cached).
  [[nodiscard]] Result<std::uint64_t> count_deletions() const;
  /// Physical rows minus deleted rows. Errors: both counts'; IO "Fragment <id> records <d>
  /// deleted rows but holds only <n> rows" when the counts disagree.
  [[nodiscard]] Result<std::uint64_t> count_rows() const;
  /// The deletion vector, through the session's cache; null without a deletion file.
  [[nodiscard]] Result<std::shared_ptr<const DeletionVector>> get_deletion_vector() const;

  /// The rows at these logical indices, in ascending order. Errors: open's; the data-file
  /// reader's for an index past the fragment's rows.
  [[nodiscard]] Result<RecordBatchPtr> take(std::span<const std::uint32_t> indices,
                                            const Schema& projection) const;
  /// The rows at these physical offsets, in ascending order of offset; deleted offsets give no
  /// row. Consecutive offsets are read as one range.
  [[nodiscard]] Result<RecordBatchPtr> take_rows(std::span<const std::uint32_t> offsets,
                                                 const Schema& projection, bool with_row_id) const;

  /// A scanner over this fragment alone (Scanner::from_fragment). Cannot fail.
  scanner::Scanner scan() const;

  /// Deletes the rows matching a SQL filter: none when no row remains, this fragment unchanged
  /// when nothing new is deleted, else the fragment with its new deletion file. " TRUE " (any
  /// case, surrounding blanks) deletes every row and "false" none, without scanning; so does a
  /// filter that simplifies to the literal true or false. Errors: the deletion file's reader's;
  /// the filter's parse error; the scan's first error; write_deletions's.
  [[nodiscard]] Result<std::optional<FileFragment>> delete_rows(std::string_view predicate) const;
  /// Adds these physical offsets to the deletions and writes them (a new file even when nothing
  /// is new); none when every row is now deleted.
  [[nodiscard]] Result<std::optional<FileFragment>> extend_deletions(
      const Bitmap& new_deletions) const;
  /// Writes `deletions` as the fragment's deletion file (one put: an Arrow IPC file with ZSTD
  /// bodies for a Set, the portable bitmap for a Bitmap; none for NoDeletions, which leaves no
  /// deletion file) and returns the fragment naming it; none, writing nothing, when it covers
  /// every row. Errors: physical_rows'; InvalidInput "Deletion vector includes rows that aren't
  /// in the fragment. Num physical rows <n>; Deletion vector length: <m>; Examples: [..]" (the
  /// smallest offsets at or past <n>, ascending) when an offset lies past the fragment's rows,
  /// or when it has at least as many offsets as rows without covering them; nothing is written
  /// then; Arrow for IPC failures; IO "writing <path>: <store error>" for the store's.
  [[nodiscard]] Result<std::optional<FileFragment>> write_deletions(
      const DeletionVector& deletions) const;

  /// The writer of one new data file for this fragment (adding columns, type changes): reads
  /// `columns` (none: every column; an empty list: `_rowid` alone) while the deletion vector
  /// loads. Errors: Schema "Column <name> does not exist"; open's.
  [[nodiscard]] Result<updater::Updater> updater(
      std::optional<std::vector<std::string>> columns,
      std::optional<std::pair<Schema, Schema>> preset_schemas) const;

  /// `FileFragment { id: 1, metadata: Fragment { ... } }`.
  std::string debug() const;

 private:
  // The path of data file `index` under data/, refusing paths that would leave it.
  Result<Path> data_file_path(std::size_t index) const;
  // Opens data file `index` with the dataset's schema and the session's cache.
  Result<FileReader> open_data_file(std::size_t index) const;
  Result<std::vector<FragmentReader::FileRead>> open_readers(const Schema& projection,
                                                             bool with_row_id) const;
  // The deletion vector of the file under `base`, through the cache.
  Result<std::shared_ptr<const DeletionVector>> deletion_vector_under(const Path& base) const;
  // The deletion file under `base` read (none without one), and refused as CorruptFile when it
  // names offsets past the fragment's rows: it would then delete fewer rows than it counts.
  // Errors: read_deletion_file's; physical_rows'.
  Result<std::optional<DeletionVector>> read_deletions(const Path& base) const;
  // Whether a deletion vector load would read the store.
  bool deletion_load_reads() const;
  bool physical_rows_recorded() const;

  std::shared_ptr<const Dataset> dataset_;
  Fragment metadata_;
};

}  // namespace vrell::dataset::fragment
