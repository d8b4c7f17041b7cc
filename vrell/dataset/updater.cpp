// The fragment updater: one new data file of new columns, aligned with the fragment's rows.

#include "vrell/dataset/updater.hpp"

#include <arrow/array/util.h>
#include <arrow/builder.h>
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/dataset/fragment_internal.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset {

namespace fragment {

Result<updater::Updater> FileFragment::updater(
    std::optional<std::vector<std::string>> columns,
    std::optional<std::pair<Schema, Schema>> preset_schemas) const {
  Schema read_schema = dataset_->manifest->schema;
  if (columns) {
    VRELL_ASSIGN_OR_RETURN(read_schema, read_schema.project(*columns));
  }
  // Without columns the batches hold `_rowid` alone, which still carries the row count.
  const bool with_row_id = read_schema.fields.empty();
  std::optional<FragmentReader> reader;
  std::shared_ptr<const DeletionVector> deletions;
  VRELL_TRY(fragment_internal::run_both(
      [&]() -> Result<void> {
        VRELL_ASSIGN_OR_RETURN(reader, open(read_schema, with_row_id));
        return {};
      },
      [&]() -> Result<void> {
        VRELL_ASSIGN_OR_RETURN(deletions, get_deletion_vector());
        return {};
      }));
  return updater::Updater(*this, std::move(*reader), std::move(deletions),
                          std::move(preset_schemas));
}

}  // namespace fragment

namespace updater {

using vrell_core::Error;
using vrell_core::datatypes::Field;

namespace {

/// `data` with every validity bitmap of its tree dropped (Null arrays stay null).
std::shared_ptr<arrow::ArrayData> without_validity(const std::shared_ptr<arrow::ArrayData>& data) {
  auto out = data->Copy();
  if (data->type->id() != arrow::Type::NA && !out->buffers.empty()) {
    out->buffers[0] = nullptr;
    out->null_count = 0;
  }
  for (auto& child : out->child_data) child = without_validity(child);
  return out;
}

/// `n` rows of `like`'s type that hold no null: zeros, false, empty strings and lists, dictionary
/// keys 0 over `like`'s dictionary. They stand for deleted rows only, which no reader sees, and
/// hold no null because most pages cannot store one.
Result<std::shared_ptr<arrow::Array>> placeholder_column(const arrow::Array& like, std::int64_t n) {
  auto nulls = arrow::MakeArrayOfNull(like.type(), n);
  if (!nulls.ok()) {
    return std::unexpected(Error::arrow("Failed to add blanks: " + nulls.status().ToString()));
  }
  auto data = without_validity((*nulls)->data());
  if (like.type_id() == arrow::Type::DICTIONARY) {
    const auto& dictionary = static_cast<const arrow::DictionaryArray&>(like).dictionary();
    if (dictionary->length() == 0) {
      return std::unexpected(Error::not_supported(
          "Failed to add blanks: a dictionary column without values has no placeholder row"));
    }
    data->dictionary = dictionary->data();
  }
  return arrow::MakeArray(std::move(data));
}

/// A storage error of the new file's writer, naming the file (a full disk says which write).
template <typename T>
Result<T> naming(const ObjectStore& store, const Path& path, Result<T> result) {
  if (result || result.error().kind() != vrell_core::error::ErrorKind::IO) return result;
  return std::unexpected(
      Error::io(fmt::format("writing {}: {}", store.display_path(path), result.error().message())));
}

/// A batch of `n` placeholder rows with `batch`'s schema.
Result<RecordBatchPtr> placeholder_rows(const RecordBatchPtr& batch, std::int64_t n) {
  arrow::ArrayVector columns;
  for (const auto& column : batch->columns()) {
    VRELL_ASSIGN_OR_RETURN(auto placeholder, placeholder_column(*column, n));
    columns.push_back(std::move(placeholder));
  }
  return arrow::RecordBatch::Make(batch->schema(), n, std::move(columns));
}

}  // namespace

Result<Schema> replacing_merge(const Schema& current, const arrow::Schema& incoming) {
  VRELL_ASSIGN_OR_RETURN(Schema theirs, Schema::from_arrow(incoming));
  theirs.reset_id();
  Schema base = current;
  // Fresh ids: the fragment's older file keeps the old column under the old ids, and a reader
  // takes a field id from the first file that has it.
  std::int32_t next_id = current.max_field_id().value_or(-1) + 1;
  for (Field& field : base.fields) {
    if (const Field* replacement = theirs.field(field.name)) {
      Field fresh = *replacement;
      fresh.set_id(-1, next_id);
      field = std::move(fresh);
    }
  }
  return base.merge(theirs);
}

Result<RecordBatchPtr> add_blanks(const RecordBatchPtr& batch, std::uint32_t start,
                                  std::uint32_t end, const DeletionVector& deletion_vec) {
  bool any_deleted = false;
  for (std::uint64_t o = start; o < end && !any_deleted; ++o) {
    any_deleted = deletion_vec.contains(static_cast<std::uint32_t>(o));
  }
  if (!any_deleted) return batch;
  // No row is left to copy: the whole range is deleted.
  if (batch->num_rows() == 0) return placeholder_rows(batch, end - start);
  arrow::UInt32Builder selection;
  if (auto reserved = selection.Reserve(end - start); !reserved.ok()) {
    return std::unexpected(Error::arrow("Failed to add blanks: " + reserved.ToString()));
  }
  std::uint32_t next_row = 0;
  for (std::uint64_t o = start; o < end; ++o) {
    selection.UnsafeAppend(deletion_vec.contains(static_cast<std::uint32_t>(o)) ? 0 : next_row++);
  }
  std::shared_ptr<arrow::UInt32Array> indices;
  if (auto done = selection.Finish(&indices); !done.ok()) {
    return std::unexpected(Error::arrow("Failed to add blanks: " + done.ToString()));
  }
  auto taken = vrell_arrow::take(*batch, *indices);
  if (!taken.ok()) {
    return std::unexpected(Error::arrow("Failed to add blanks: " + taken.status().ToString()));
  }
  return std::move(taken).MoveValueUnsafe();
}

Updater::Updater(fragment::FileFragment fragment, fragment::FragmentReader reader,
                 std::shared_ptr<const DeletionVector> deletion_vec,
                 std::optional<std::pair<Schema, Schema>> schemas)
    : fragment_(std::move(fragment)),
      metadata_(fragment_.metadata()),
      reader_(std::move(reader)),
      deletion_vec_(deletion_vec ? std::move(deletion_vec)
                                 : std::make_shared<const DeletionVector>()) {
  if (schemas) {
    file_schema_ = std::move(schemas->first);
    merged_schema_ = std::move(schemas->second);
  }
}

Result<std::optional<RecordBatchPtr>> Updater::next() {
  if (next_batch_ >= reader_.num_batches()) return std::optional<RecordBatchPtr>();
  VRELL_ASSIGN_OR_RETURN(RecordBatchPtr batch,
                         reader_.read_batch(next_batch_, vrell_io::ReadBatchParams::full()));
  ++next_batch_;
  source_batch_ = batch;
  return std::optional<RecordBatchPtr>(std::move(batch));
}

Result<vrell_file::writer::FileWriter> Updater::new_writer(const arrow::Schema& schema) {
  if (!file_schema_) {
    VRELL_ASSIGN_OR_RETURN(Schema merged,
                           replacing_merge(fragment_.dataset()->manifest->schema, schema));
    VRELL_TRY(merged.validate());
    VRELL_ASSIGN_OR_RETURN(Schema file, merged.project_by_schema(schema));
    merged_schema_ = std::move(merged);
    file_schema_ = std::move(file);
  }
  // The transactions' generator never fails, as the name of a new data file must not.
  const std::string name = transaction::fresh_uuid().to_string() + ".vrell";
  metadata_.add_file(name, *file_schema_);
  const Path path = fragment_.dataset()->data_dir().known_child(name);
  new_file_ = path;
  // No option names fields: statistics are collected for every field of the file.
  return vrell_file::writer::FileWriter::try_new(
      *fragment_.dataset()->object_store, path, *file_schema_, {},
      std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
}

Result<void> Updater::update(const RecordBatchPtr& new_columns) {
  if (!source_batch_) {
    return std::unexpected(Error::io("Fragment Updater: no input data is available before update"));
  }
  if (new_columns->num_rows() != (*source_batch_)->num_rows()) {
    return std::unexpected(Error::io(fmt::format(
        "Fragment Updater: new batch has different size with the source batch: {} != {}",
        (*source_batch_)->num_rows(), new_columns->num_rows())));
  }
  if (!writer_) {
    VRELL_ASSIGN_OR_RETURN(auto writer, new_writer(*new_columns->schema()));
    writer_.emplace(std::move(writer));
  }
  const std::uint64_t rows = reader_.num_rows_in_batch(next_batch_ - 1);
  VRELL_ASSIGN_OR_RETURN(
      RecordBatchPtr restored,
      add_blanks(new_columns, row_offset_, static_cast<std::uint32_t>(row_offset_ + rows),
                 *deletion_vec_));
  if (static_cast<std::uint64_t>(restored->num_rows()) != rows) {
    return std::unexpected(Error::internal(fmt::format(
        "Fragment Updater: batch size mismatch: {} != {}", restored->num_rows(), rows)));
  }
  const ObjectStore& store = *fragment_.dataset()->object_store;
  VRELL_TRY(naming(store, *new_file_, writer_->write(std::span(&restored, 1))));
  row_offset_ += static_cast<std::uint32_t>(rows);
  return {};
}

Result<Fragment> Updater::finish() && {
  if (writer_) {
    VRELL_TRY(naming(*fragment_.dataset()->object_store, *new_file_, writer_->finish()));
  }
  return std::move(metadata_);
}

void Updater::abandon() && {
  writer_.reset();  // an unfinished file is not published
  if (!new_file_) return;
  auto removed = fragment_.dataset()->object_store->inner->delete_object(*new_file_);
  if (!removed && !removed.error().is_not_found()) {
    ZORV_WARN("vrell::dataset::updater",
              "could not remove {}, written for a change that failed: {}", new_file_->to_string(),
              removed.error().to_string());
  }
}

}  // namespace updater

}  // namespace vrell::dataset
