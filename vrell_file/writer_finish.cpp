// Finishing a data file: everything after the column pages, in file order.

#include <arrow/array.h>
#include <fmt/format.h>

#include <algorithm>

#include "vrell_file/writer.hpp"
#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/plain.hpp"

namespace vrell_file::writer {

using vrell_core::Error;

// Appends the trailing sections of a data file, with positions from earlier steps carried into
// later ones. finish() drives the sequence: page table, statistics, dictionary values, schema,
// metadata message, closing magics. The statistics columns pass through write_array with a page
// table of their own, and the dictionary step writes its positions into schema_. The order
// therefore matters: the schema is stored after the dictionaries, and metadata_ is serialised
// after the positions it carries are known.
Result<void> FileWriter::write_statistics() {
  if (!collector_) return {};
  VRELL_ASSIGN_OR_RETURN(auto batch, collector_->finish());
  // A collector that saw no rows leaves metadata_.statistics as it was, and writes nothing.
  if (batch->num_rows() == 0) return {};
  VRELL_ASSIGN_OR_RETURN(Schema stats_schema, Schema::from_arrow(*batch->schema()));
  page_table::PageTable table;
  for (std::size_t i = 0; i < stats_schema.fields.size(); ++i) {
    VRELL_TRY(write_array(*writer_, stats_schema.fields[i], {batch->column(static_cast<int>(i))},
                          0, table));
  }
  VRELL_ASSIGN_OR_RETURN(std::uint64_t position, table.write(*writer_, 0));
  // The ids are taken before the next statement moves stats_schema away.
  std::vector<std::int32_t> ids = stats_schema.field_ids();
  metadata_.statistics =
      format::metadata::StatisticsMetadata{std::move(stats_schema), std::move(ids), position};
  return {};
}

Result<void> write_dictionaries(vrell_io::traits::Writer& writer, Schema& schema) {
  const auto max_id = schema.max_field_id();
  if (!max_id) return {};
  // Ids may have gaps: with fields 0 and 2, id 1 gives null and is skipped.
  for (std::int32_t id = 0; id <= *max_id; ++id) {
    Field* field = schema.mut_field_by_id(id);
    if (field == nullptr || field->data_type()->id() != arrow::Type::DICTIONARY) continue;
    if (!field->dictionary) {
      return std::unexpected(
          Error::io(fmt::format("Vrell field {} misses dictionary info", field->name)));
    }
    const auto& values = field->dictionary->values;
    if (values == nullptr) {
      return std::unexpected(Error::io(fmt::format(
          "Vrell field {} is dictionary type, but misses the dictionary value array",
          field->name)));
    }
    const auto type_id = values->type_id();
    std::uint64_t position = 0;
    // Booleans and dates fall in neither this group nor the binary one, so they end in the error
    // below.
    if (arrow::is_integer(type_id) || arrow::is_floating(type_id) || arrow::is_decimal(type_id)) {
      vrell_io::encodings::plain::PlainEncoder encoder(writer, values->type());
      VRELL_ASSIGN_OR_RETURN(position, encoder.encode({values}));
    } else if (arrow::is_base_binary_like(type_id)) {
      vrell_io::encodings::binary::BinaryEncoder encoder(writer);
      VRELL_ASSIGN_OR_RETURN(position, encoder.encode({values}));
    } else {
      return std::unexpected(Error::io(fmt::format("Does not support {} as dictionary value type",
                                                   values->type()->ToString())));
    }
    // Kept in the field so that the schema stored afterwards tells where the values start and how
    // many there are: three strings give length 3, whatever their size in bytes.
    field->dictionary->offset = position;
    field->dictionary->length = static_cast<std::uint64_t>(values->length());
  }
  return {};
}

Result<void> FileWriter::write_dictionaries() {
  // Construction already refused the value types a data file cannot hold.
  return writer::write_dictionaries(*writer_, schema_);
}

Result<std::uint64_t> FileWriter::finish() {
  VRELL_TRY(usable());
  const auto ids = schema_.field_ids();
  if (ids.empty()) {
    return std::unexpected(Error::invalid_input("FileWriter: the schema has no fields"));
  }
  // The lowest id is the base of the page table: ids 3, 4 and 7 give 3. Dereferencing the result
  // needs the non-empty list checked above.
  const std::int32_t offset = *std::min_element(ids.begin(), ids.end());
  // The steps share one lambda so that an early return from any of them reaches the single place
  // below that records the failure.
  auto run = [&]() -> Result<void> {
    VRELL_ASSIGN_OR_RETURN(metadata_.page_table_position, page_table_.write(*writer_, offset));
    VRELL_TRY(write_statistics());
    VRELL_TRY(write_dictionaries());
    VRELL_ASSIGN_OR_RETURN(metadata_.manifest_position, provider_->store_schema(*writer_, schema_));
    VRELL_ASSIGN_OR_RETURN(std::uint64_t position,
                           vrell_io::traits::write_protobuf(*writer_, metadata_.to_pb()));
    VRELL_TRY(vrell_io::traits::write_magics(*writer_, position, format::metadata::kMajorVersion,
                                             format::metadata::kMinorVersion,
                                             vrell_io::traits::kMagic));
    if (auto shut = writer_->shutdown(); !shut) {
      return std::unexpected(Error::io_from(shut.error()));
    }
    return {};
  };
  if (auto done = run(); !done) {
    // The text is taken before the error is moved out to the caller.
    failed_ = done.error().to_string();
    return std::unexpected(std::move(done).error());
  }
  failed_ = "the file is finished";
  return metadata_.num_rows();
}

}  // namespace vrell_file::writer
