/*
 * Turns record batches into pages of one data file, with the checks and bookkeeping around them.
 * The schema is checked when a FileWriter is made; each write then refuses bad input, converts the
 * batches to their stored form, computes statistics from that form and only then hands bytes to
 * the writer. Statistics rows, row count and batch id move forward after the pages are down, so
 * they describe the same batches. A failed page write is recorded in failed_, which usable() turns
 * into an error when a later call starts.
 */
#include "vrell_file/writer.hpp"

#include <arrow/array.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vrell_file/datatypes.hpp"
#include "vrell_file/format/schema_block.hpp"
#include "vrell_file/writer/stored_form.hpp"
#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"

namespace vrell_file::writer {

using vrell_core::Error;
using vrell_io::traits::Writer;

namespace {

// is_base_binary_like covers string, binary and their large variants, so fixed-size binary is
// refused along with floats, booleans and nested types. A dictionary whose values are themselves a
// dictionary fails here too.
bool loadable_dictionary_values(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_base_binary_like(type.id());
}

// Walks the field tree depth first and stops at the first dictionary it must refuse. The descent
// into children matters because a dictionary can sit inside a struct or list: a struct with a
// child that is a dictionary of doubles passes the test itself and fails on the child.
Result<void> check_dictionaries(const Field& field) {
  const auto type = field.data_type();
  if (type->id() == arrow::Type::DICTIONARY) {
    const auto& value_type = *static_cast<const arrow::DictionaryType&>(*type).value_type();
    if (!loadable_dictionary_values(value_type)) {
      return std::unexpected(Error::schema(
          fmt::format("Does not support {} as dictionary value type", value_type.ToString())));
    }
  }
  for (const Field& child : field.children) {
    VRELL_TRY(check_dictionaries(child));
  }
  return {};
}

/// What the file's schema block must be able to give back, checked before any byte is written.
Result<void> check_schema(const Schema& schema) {
  VRELL_TRY(datatypes::check_types_read_back(schema));
  for (const Field& f : schema.fields) {
    VRELL_TRY(check_dictionaries(f));
  }
  return {};
}

// Dictionaries of dictionaries are unwrapped to the innermost value type, so the recursive call
// goes one level deep at most. A dictionary of strings yields false, a dictionary of lists or
// structs true. A bare struct yields false; gather_statistics has already replaced structs by
// their children when it asks.
bool skipped_by_statistics(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::LIST: case arrow::Type::FIXED_SIZE_LIST: case arrow::Type::LARGE_LIST:
    case arrow::Type::SPARSE_UNION: case arrow::Type::DENSE_UNION: case arrow::Type::MAP:
      return true;
    case arrow::Type::DICTIONARY: {
      const auto* t = &type;
      while (t->id() == arrow::Type::DICTIONARY) {
        t = static_cast<const arrow::DictionaryType*>(t)->value_type().get();
      }
      return t->id() == arrow::Type::STRUCT || skipped_by_statistics(*t);
    }
    default:
      return false;
  }
}

Result<void> io_result(std::expected<void, vrell_io::client::IoError> r) {
  if (!r) return std::unexpected(Error::io_from(r.error()));
  return {};
}

}  // namespace

Result<std::optional<std::uint64_t>> SchemaOnlyManifest::store_schema(Writer& writer,
                                                                      const Schema& schema) {
  auto flat = datatypes::flatten_with_meta(schema);
  format::pb::SchemaManifest message{std::move(flat.fields), std::move(flat.metadata)};
  VRELL_ASSIGN_OR_RETURN(std::uint64_t position, vrell_io::traits::write_protobuf(writer, message));
  return position;
}

FileWriter::FileWriter(std::unique_ptr<Writer> writer, Schema schema,
                       std::optional<statistics::StatisticsCollector> collector,
                       std::unique_ptr<ManifestProvider> provider)
    : writer_(std::move(writer)),
      schema_(std::move(schema)),
      collector_(std::move(collector)),
      provider_(provider ? std::move(provider) : std::make_unique<SchemaOnlyManifest>()) {
  // Asks writer_ and not the writer parameter, which the initializer list has already moved from.
  if (const auto* object =
          dynamic_cast<const vrell_io::object_writer::ObjectWriter*>(writer_.get())) {
    multipart_id_ = object->multipart_id();
  }
}

Result<FileWriter> FileWriter::try_new(const vrell_io::object_store::ObjectStore& store,
                                       const vrell_io::client::Path& path, Schema schema,
                                       FileWriterOptions options,
                                       std::unique_ptr<ManifestProvider> provider) {
  // Checked ahead of store.create so that a refused schema creates no object. with_object_writer
  // repeats the check because callers can also enter there directly.
  VRELL_TRY(check_schema(schema));
  VRELL_ASSIGN_OR_RETURN(auto object_writer, store.create(path));
  return with_object_writer(std::move(object_writer), std::move(schema), std::move(options),
                            std::move(provider));
}

Result<FileWriter> FileWriter::with_object_writer(std::unique_ptr<Writer> writer, Schema schema,
                                                  FileWriterOptions options,
                                                  std::unique_ptr<ManifestProvider> provider) {
  VRELL_TRY(check_schema(schema));
  const std::vector<std::int32_t> ids =
      options.collect_stats_for_fields.value_or(schema.field_ids());
  std::optional<statistics::StatisticsCollector> collector;
  if (!ids.empty()) {
    // The projection has to be taken while schema still holds its fields; the return below moves
    // them into the new writer.
    collector = statistics::StatisticsCollector::try_new(schema.project_by_ids(ids).fields);
  }
  return FileWriter(std::move(writer), std::move(schema), std::move(collector),
                    std::move(provider));
}

Result<void> FileWriter::usable() const {
  if (!failed_) return {};
  return std::unexpected(Error::invalid_input(
      fmt::format("FileWriter: the writer cannot be used after a failure: {}", *failed_)));
}

Result<std::uint64_t> FileWriter::tell() {
  VRELL_TRY(usable());
  return writer_->tell();
}

void FileWriter::add_metadata(const std::string& key, const std::string& value) {
  schema_.metadata[key] = value;
}

Result<std::vector<std::pair<std::int32_t, statistics::StatisticsRow>>>
FileWriter::gather_statistics(std::span<const std::shared_ptr<arrow::RecordBatch>> batches) {
  std::vector<std::pair<std::int32_t, statistics::StatisticsRow>> rows;
  // Without a collector the list stays empty, which also keeps the append loop in write from
  // dereferencing an absent collector_.
  if (!collector_) return rows;
  std::vector<std::pair<const Field*, ArrayVec>> stack;
  // Columns are paired with fields by position, up to the shorter of the two lists. batches[0]
  // must exist; write ensures that by returning early on an empty list.
  const std::size_t n = std::min<std::size_t>(schema_.fields.size(), batches[0]->num_columns());
  for (std::size_t i = 0; i < n; ++i) {
    ArrayVec columns;
    for (const auto& b : batches) columns.push_back(b->column(static_cast<int>(i)));
    stack.emplace_back(&schema_.fields[i], std::move(columns));
  }
  // The last entry pushed is handled first, so top-level fields a, b, c are visited as c, b, a.
  // The order does not matter because each row travels with its field id.
  while (!stack.empty()) {
    auto [field, arrays] = std::move(stack.back());
    stack.pop_back();
    const auto& type = *arrays[0]->type();
    if (type.id() == arrow::Type::STRUCT) {
      for (std::size_t c = 0; c < field->children.size(); ++c) {
        ArrayVec columns;
        for (const auto& a : arrays) {
          // StructArray::field slices the child to the struct's own offset and length, so children
          // of a sliced batch still line up with its rows.
          columns.push_back(static_cast<const arrow::StructArray&>(*a).field(static_cast<int>(c)));
        }
        stack.emplace_back(&field->children[c], std::move(columns));
      }
      continue;
    }
    // The builder test also guarantees that write finds a builder for every id returned from here.
    if (skipped_by_statistics(type) || collector_->get_builder(field->id) == nullptr) continue;
    VRELL_ASSIGN_OR_RETURN(auto row, statistics::collect_statistics(arrays));
    rows.emplace_back(field->id, std::move(row));
  }
  return rows;
}

Result<void> FileWriter::write_pages(std::span<const std::shared_ptr<arrow::RecordBatch>> batches) {
  // With fields as the outer loop, one field's columns from all batches reach write_array together
  // under one batch id: inputs of 10 and 20 rows become a single file batch of 30.
  for (const Field& field : schema_.fields) {
    ArrayVec columns;
    for (const auto& b : batches) {
      auto column = b->GetColumnByName(field.name);
      if (column == nullptr) {
        return std::unexpected(
            Error::io(fmt::format("FileWriter::write: Field '{}' not found", field.name)));
      }
      columns.push_back(std::move(column));
    }
    VRELL_TRY(write_array(*writer_, field, columns, batch_id_, page_table_));
  }
  return io_result(writer_->flush());
}

Result<void> FileWriter::write(std::span<const std::shared_ptr<arrow::RecordBatch>> batches) {
  VRELL_TRY(usable());
  if (batches.empty()) return {};
  std::int64_t rows = 0;
  for (const auto& b : batches) {
    VRELL_ASSIGN_OR_RETURN(auto batch_schema, Schema::from_arrow(*b->schema()));
    VRELL_TRY(batch_schema.check_compatible(schema_, {}));
    rows += b->num_rows();
  }
  // The sum is taken in 64 bits, so it cannot wrap before the comparison. With 2,147,483,000 rows
  // in the file, 647 more reach the limit exactly and pass, while 648 are refused.
  if (rows > std::numeric_limits<std::int32_t>::max() ||
      rows + static_cast<std::int64_t>(metadata_.num_rows()) >
          std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "FileWriter::write: {} rows would take the file past {} rows", rows,
        std::numeric_limits<std::int32_t>::max())));
  }
  // Refusals come before any byte is written, and statistics describe the stored values.
  VRELL_ASSIGN_OR_RETURN(const std::vector<std::shared_ptr<arrow::RecordBatch>> stored,
                         stored_form::to_stored_form(schema_, batches, metadata_.num_rows()));
  // An error here leaves failed_ unset: no page of this batch has been written yet, so the writer
  // can still take another batch.
  auto stats = gather_statistics(stored);
  if (!stats) return std::unexpected(std::move(stats).error());
  if (auto written = write_pages(stored); !written) {
    // Some pages may already be in the stream and cannot be taken back, so the reason is kept and
    // later writes are refused.
    failed_ = written.error().to_string();
    return written;
  }
  // Only a fully written batch adds its statistics rows and its row count.
  for (auto& [id, row] : *stats) collector_->get_builder(id)->append(std::move(row));
  VRELL_TRY(metadata_.push_batch_length(rows));
  // Reached only on success, so ids count completed writes from 0, and a refused or empty write
  // uses none up.
  ++batch_id_;
  return {};
}

}  // namespace vrell_file::writer
