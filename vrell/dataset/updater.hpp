#pragma once
// `vrell::dataset::updater::Updater`: writes one new data file for one fragment, holding new
// columns row for row and batch for batch beside the fragment's existing files (adding columns,
// type changes). It reads the fragment batch by batch (deleted rows left out), takes back the
// new columns for exactly those rows, puts a placeholder at every deleted offset (add_blanks) so
// that batch k of the new file covers the same physical rows as batch k of every other file, and
// adds the file to the fragment's metadata. The deletion file still hides the placeholders.
//
// Calling order: next, then one update with the new columns for the batch next returned,
// repeated until next answers none; then finish. The writer (a data file that describes its own
// schema) is made by the first update; without preset schemas the new fields' ids come from
// merging the dataset's schema with that first batch's schema (replacing_merge: a column the
// batch names again is replaced, not kept).
//
// A caller that gives an updater up after a failure abandons it, which deletes the new file; the
// fragment's existing files and deletion file are never touched. A storage error while the new
// file is written names it ("writing <path>: <error>").
//
// Thread-safety: one thread at a time. Updaters of different fragments may run at once.

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/fragment_reader.hpp"
#include "vrell_file/writer.hpp"

namespace vrell::dataset::updater {

using fragment::RecordBatchPtr;
using vrell_core::utils::deletion::DeletionVector;

/// `batch` standing for the physical offsets [start, end), with one placeholder row (a copy of
/// the batch's first row) inserted at every deleted offset; unchanged when none is deleted. An
/// empty batch whose range is deleted becomes end - start rows of its columns' types holding no
/// null (zeros, false, empty values, dictionary key 0). Errors: Arrow "Failed to add blanks:
/// <text>" when the take fails; NotSupported "Failed to add blanks: ..." for an empty batch of a
/// dictionary column whose dictionary is empty.
[[nodiscard]] Result<RecordBatchPtr> add_blanks(const RecordBatchPtr& batch, std::uint32_t start,
                                                std::uint32_t end,
                                                const DeletionVector& deletion_vec);

/// The schema of a version whose columns named in `incoming` hold new data: `current` with each
/// top-level field that `incoming` also names replaced, at its place, by the incoming field
/// under fresh ids (the new type, nullability and metadata win), then merged with `incoming`,
/// whose other fields follow with fresh ids. Errors: the field conversion's; Schema::merge's.
[[nodiscard]] Result<Schema> replacing_merge(const Schema& current, const arrow::Schema& incoming);

class Updater {
 public:
  /// `deletion_vec` null means no deletions. `schemas`: (file schema, merged schema).
  Updater(fragment::FileFragment fragment, fragment::FragmentReader reader,
          std::shared_ptr<const DeletionVector> deletion_vec,
          std::optional<std::pair<Schema, Schema>> schemas);

  Updater(Updater&&) noexcept = default;
  Updater& operator=(Updater&&) noexcept = default;

  /// The next whole batch of the read columns (deleted rows left out), or none after the last.
  /// Errors: the fragment reader's.
  [[nodiscard]] Result<std::optional<RecordBatchPtr>> next();

  /// Writes the new columns for the batch `next` returned last as one batch of the new file.
  /// Errors: IO "Fragment Updater: no input data is available before update"; IO "Fragment
  /// Updater: new batch has different size with the source batch: <source> != <new>"; new_writer's;
  /// add_blanks'; Internal "Fragment Updater: batch size mismatch: <restored> != <physical>";
  /// the data-file writer's (a batch whose schema differs from the file's is refused; a storage
  /// error as IO "writing <path>: <error>", e.g. when the disk is full).
  [[nodiscard]] Result<void> update(const RecordBatchPtr& new_columns);

  /// The writer of a new data file "<uuid>.vrell" under data/, already listed in the fragment's
  /// metadata with the file schema's field ids. Without preset schemas these come from
  /// replacing_merge of the dataset's schema with `schema`. Errors: the schema merge, validation
  /// and projection's; IO "failed to create object writer for <path>: <error>".
  [[nodiscard]] Result<vrell_file::writer::FileWriter> new_writer(const arrow::Schema& schema);

  /// Completes the new file and returns the fragment's metadata: with the new file when a batch
  /// was written, unchanged otherwise. Errors: the data-file writer's (storage errors named as
  /// update names them).
  [[nodiscard]] Result<Fragment> finish() &&;

  /// Drops the new file unfinished and deletes it, in case it was published before a later step
  /// failed: no version will name it. Best effort (a failure is logged). For an updater whose
  /// update or finish failed; one that finished hands its file to the caller instead.
  void abandon() &&;

  const std::optional<Schema>& file_schema() const { return file_schema_; }
  const std::optional<Schema>& merged_schema() const { return merged_schema_; }

 private:
  fragment::FileFragment fragment_;
  Fragment metadata_;  ///< the fragment's metadata, with the new file once it is created
  fragment::FragmentReader reader_;
  std::shared_ptr<const DeletionVector> deletion_vec_;
  std::optional<RecordBatchPtr> source_batch_;
  std::optional<vrell_file::writer::FileWriter> writer_;
  std::optional<Path> new_file_;  ///< the new file's path, once new_writer made it
  std::optional<Schema> merged_schema_;
  std::optional<Schema> file_schema_;
  std::uint32_t next_batch_ = 0;
  std::uint32_t row_offset_ = 0;
};

}  // namespace vrell::dataset::updater
