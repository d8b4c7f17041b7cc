// Opening a data file: metadata from the footer, the page tables, and for self-described files
// the schema block and the dictionaries.

#include "vrell_file/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/log/log.hpp"
#include "vrell_file/datatypes.hpp"
#include "vrell_file/format/schema_block.hpp"
#include "vrell_io/encodings/binary.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/utils.hpp"

namespace vrell_file::reader {

using vrell_core::Error;

namespace {

std::span<const std::uint8_t> span_of(const arrow::Buffer& b) {
  return {b.data(), static_cast<std::size_t>(b.size())};
}

/// The footer's magic and version, checked before its position is trusted: another kind of file,
/// or a data file of a layout this reader does not know, would otherwise be read as one.
Result<void> check_footer(const vrell_io::traits::Reader& reader,
                          std::span<const std::uint8_t> tail) {
  VRELL_ASSIGN_OR_RETURN(const auto version, vrell_io::utils::read_version(tail));
  // Needs at least four bytes, or the subtraction would wrap. The magic is compared before the
  // version so that a file of another kind is reported as such and not as an unknown version.
  const std::string_view magic(reinterpret_cast<const char*>(tail.data() + tail.size() - 4), 4);
  if (magic != vrell_io::traits::kMagic) {
    return std::unexpected(
        Error::io(fmt::format("Invalid format: {} is not a data file: magic number does not match",
                              reader.display_path())));
  }
  // A version no writer of this reader's layout wrote: a flipped byte reads the same as a newer
  // layout, so the text says both.
  if (version.first != format::metadata::kMajorVersion ||
      version.second != format::metadata::kMinorVersion) {
    return std::unexpected(Error::io(fmt::format(
        "Invalid format: {} is damaged or is a data file of a version this reader does not know "
        "(its footer says version {}.{}; this reader reads version {}.{})",
        reader.display_path(), version.first, version.second, format::metadata::kMajorVersion,
        format::metadata::kMinorVersion)));
  }
  return {};
}

// Reads the end of the file once and decodes the message from those bytes when it starts inside
// them; only an earlier start costs a second read.
Result<Metadata> load_metadata(const vrell_io::traits::Reader& reader) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t size, reader.size());
  VRELL_ASSIGN_OR_RETURN(auto tail, vrell_io::utils::read_last_block(reader));
  const auto tail_bytes = span_of(*tail);
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position,
                         vrell_io::utils::read_metadata_offset(tail_bytes));
  VRELL_TRY(check_footer(reader, tail_bytes));
  // With a 10000-byte file and a 4096-byte tail, the tail starts at 5904: a message at 5000 is
  // read separately, one at 9000 is decoded from tail offset 3096.
  const std::uint64_t tail_start = size - tail_bytes.size();
  format::pb::Metadata message;
  if (position < tail_start) {
    VRELL_ASSIGN_OR_RETURN(message,
                           vrell_io::utils::read_message<format::pb::Metadata>(reader, position));
  } else {
    // `subspan` does not check its offset, so a position past the end must stop here; one equal to
    // the size passes on an empty span.
    if (position > size) return std::unexpected(Error::io("file size is too small"));
    VRELL_ASSIGN_OR_RETURN(message, vrell_io::utils::read_message_from_buf<format::pb::Metadata>(
                                        tail_bytes.subspan(position - tail_start)));
  }
  VRELL_ASSIGN_OR_RETURN(auto metadata, Metadata::from_pb(std::move(message)));
  // Runs before the value is handed to the cache, so metadata that fails validation is not
  // returned for keeping.
  VRELL_TRY(metadata.validate());
  return metadata;
}

// Gives the cached and the uncached route the same shared, read-only result. The same path string
// is the key for `Metadata`, `PageTable` and `KeptFile`, so `T` is what tells those entries apart.
template <typename T, typename Loader>
Result<std::shared_ptr<const T>> load_from_cache(const FileMetadataCache* cache,
                                                 const std::string& path, Loader&& loader) {
  if (cache != nullptr) {
    VRELL_ASSIGN_OR_RETURN(auto value, cache->get_or_insert<T>(path, std::forward<Loader>(loader)));
    return std::shared_ptr<const T>(std::move(value));
  }
  VRELL_ASSIGN_OR_RETURN(T value, loader());
  return std::make_shared<const T>(std::move(value));
}

// An open data file as the cache keeps it.
struct KeptFile {
  std::shared_ptr<const vrell_io::traits::Reader> reader;
};

// The open reader of a data file. With a cache, the one opened first stays open (mapped, without
// a descriptor) for every later open of the path: a query over many small files then maps each
// once instead of opening and reading each on every query.
Result<std::shared_ptr<const vrell_io::traits::Reader>> open_data_file(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
    const FileMetadataCache* cache) {
  if (cache == nullptr) {
    VRELL_ASSIGN_OR_RETURN(std::unique_ptr<vrell_io::traits::Reader> opened, store.open(path));
    return std::shared_ptr<const vrell_io::traits::Reader>(std::move(opened));
  }
  VRELL_ASSIGN_OR_RETURN(auto kept,
                         cache->get_or_insert<KeptFile>(
                             path.to_string(), [&]() -> Result<KeptFile> {
                               VRELL_ASSIGN_OR_RETURN(auto opened, store.open_kept(path));
                               return KeptFile{std::move(opened)};
                             }));
  // Copying the pointer keeps the reader alive for the caller independently of the cache entry.
  return kept->reader;
}

}  // namespace

Result<std::shared_ptr<const Metadata>> FileReader::read_metadata(
    const vrell_io::traits::Reader& reader, const FileMetadataCache* cache) {
  return load_from_cache<Metadata>(cache, reader.path().to_string(),
                                   [&] { return load_metadata(reader); });
}

Result<std::shared_ptr<const std::optional<PageTable>>> FileReader::read_stats_page_table(
    const vrell_io::traits::Reader& reader, const FileMetadataCache* cache) {
  return load_from_cache<std::optional<PageTable>>(
      cache, reader.path().known_child("stats").to_string(),
      [&]() -> Result<std::optional<PageTable>> {
        VRELL_ASSIGN_OR_RETURN(auto metadata, read_metadata(reader, cache));
        // Absence is a loaded value too: the returned pointer is set and the optional inside it is
        // empty, so the cache can also remember files without statistics.
        if (!metadata->statistics) return std::optional<PageTable>();
        const auto& stats = *metadata->statistics;
        // Statistics are laid out as a single batch with column ids counted from 0, so three
        // fields mean 3 * 1 * 2 integers, or 48 bytes, at this position.
        VRELL_ASSIGN_OR_RETURN(auto table,
                               PageTable::load(reader, stats.page_table_position,
                                               static_cast<std::int32_t>(stats.fields.size()),
                                               1, 0));
        return std::optional<PageTable>(std::move(table));
      });
}

Result<FileReader> FileReader::try_new_with_fragment_id(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
    Schema schema, std::uint32_t fragment_id, std::int32_t field_id_offset,
    std::int32_t num_fields, const FileMetadataCache* cache) {
  const platform::log::Span span(
      platform::log::Level::kDebug, "vrell_file::reader", "try_new_with_fragment_id", [&] {
        return std::vector<platform::log::Field>{{"path", path.to_string()},
                                                 {"fragment_id", std::to_string(fragment_id)},
                                                 {"field_id_offset", std::to_string(field_id_offset)},
                                                 {"num_fields", std::to_string(num_fields)}};
      });
  VRELL_ASSIGN_OR_RETURN(auto reader, open_data_file(store, path, cache));
  VRELL_ASSIGN_OR_RETURN(auto metadata, read_metadata(*reader, cache));
  return try_new_from_reader(path, std::move(reader), std::move(metadata), std::move(schema),
                             fragment_id, field_id_offset, num_fields, cache);
}

Result<FileReader> FileReader::try_new_from_reader(
    const vrell_io::client::Path& path, std::shared_ptr<const vrell_io::traits::Reader> reader,
    std::shared_ptr<const Metadata> metadata, Schema schema, std::uint32_t fragment_id,
    std::int32_t field_id_offset, std::int32_t num_fields, const FileMetadataCache* cache) {
  // A null `metadata` is allowed and filled in here. This must come before the page table, whose
  // position and batch count are taken from it.
  if (!metadata) {
    VRELL_ASSIGN_OR_RETURN(metadata, read_metadata(*reader, cache));
  }
  // The key is the path alone, without the field range, so opens of one path through the same
  // cache must agree on `field_id_offset` and `num_fields`.
  VRELL_ASSIGN_OR_RETURN(
      auto table, load_from_cache<PageTable>(cache, path.to_string(), [&] {
        return PageTable::load(*reader, metadata->page_table_position, num_fields,
                               metadata->num_batches(), field_id_offset);
      }));
  // Uses `reader`, so it has to run before the move into `out` below.
  VRELL_ASSIGN_OR_RETURN(auto stats, read_stats_page_table(*reader, cache));
  // Filled only once every load has succeeded, because the accessors dereference these pointers
  // without a null test.
  FileReader out;
  out.schema_ = std::move(schema);
  out.object_reader_ = std::move(reader);
  out.metadata_ = std::move(metadata);
  out.page_table_ = std::move(table);
  out.stats_page_table_ = std::move(stats);
  out.fragment_id_ = fragment_id;
  return out;
}

Result<FileReader> FileReader::try_new_self_described_from_reader(
    std::shared_ptr<const vrell_io::traits::Reader> reader, const FileMetadataCache* cache) {
  VRELL_ASSIGN_OR_RETURN(auto metadata, read_metadata(*reader, cache));
  // Position 0 is what a file without a schema block stores; byte 0 holds column pages.
  if (!metadata->manifest_position || *metadata->manifest_position == 0) {
    return std::unexpected(Error::internal(fmt::format(
        "Attempt to open file at {} as self-describing but it did not contain a manifest",
        reader->display_path())));
  }
  VRELL_ASSIGN_OR_RETURN(auto block, vrell_io::utils::read_message<format::pb::SchemaManifest>(
                                         *reader, *metadata->manifest_position));
  // The block lists fields without their children; this step turns that list into the schema's
  // tree.
  VRELL_ASSIGN_OR_RETURN(
      Schema schema, datatypes::schema_from_fields(datatypes::FieldsWithMeta{
                         std::move(block.fields), std::move(block.metadata)}));
  return try_new_with_file_schema(std::move(reader), std::move(metadata), std::move(schema), cache);
}

Result<FileReader> FileReader::try_new_with_file_schema(
    std::shared_ptr<const vrell_io::traits::Reader> reader,
    std::shared_ptr<const Metadata> metadata, Schema schema, const FileMetadataCache* cache) {
  // Fills the value arrays into the local schema before it is moved into the reader, so `schema()`
  // later returns fields with their dictionaries loaded.
  VRELL_TRY(populate_schema_dictionary(schema, *reader));
  // The writer lays the page table out from the smallest field id.
  const auto ids = schema.field_ids();
  // Ids 3, 5 and 9 give offset 3 and 9 - 3 + 1 = 7 columns, gaps included. A schema without fields
  // falls back to offset 0 and one column.
  const std::int32_t offset = ids.empty() ? 0 : *std::min_element(ids.begin(), ids.end());
  const auto max_id = schema.max_field_id();
  const std::int32_t num_fields = max_id ? *max_id - offset + 1 : 1;
  // Copied out first: within the call below, `reader` may already be moved from when another
  // argument is evaluated.
  const auto path = reader->path();
  return try_new_from_reader(path, std::move(reader), std::move(metadata), std::move(schema), 0,
                             offset, num_fields, cache);
}

// Opens the file directly and not through `open_data_file`, so with a cache the metadata and page
// tables are shared but the reader itself is not kept.
Result<FileReader> FileReader::try_new_self_described(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
    const FileMetadataCache* cache) {
  VRELL_ASSIGN_OR_RETURN(std::unique_ptr<vrell_io::traits::Reader> opened, store.open(path));
  return try_new_self_described_from_reader(std::move(opened), cache);
}

// Walks down depth-first until it meets a dictionary type, then decodes that field's values from
// the file and stores them in the field. Other leaves pass unchanged.
Result<void> load_field_dictionary(Field& field, const vrell_io::traits::Reader& reader) {
  VRELL_ASSIGN_OR_RETURN(auto type, field.try_data_type());
  if (type->id() != arrow::Type::DICTIONARY) {
    for (Field& child : field.children) {
      VRELL_TRY(load_field_dictionary(child, reader));
    }
    return {};
  }
  const auto value_type = static_cast<const arrow::DictionaryType&>(*type).value_type();
  if (!field.dictionary) {
    return std::unexpected(Error::io(
        fmt::format("dictionary field {} carries no dictionary information", field.name)));
  }
  const auto& d = *field.dictionary;
  std::shared_ptr<arrow::Array> values;
  // Strings and binary values, large variants included, go through the binary decoder and integers
  // through the plain one; other value types are refused.
  if (arrow::is_base_binary_like(value_type->id())) {
    vrell_io::encodings::binary::BinaryDecoder decoder(reader, value_type, d.offset, d.length,
                                                       /*nullable=*/true);
    VRELL_ASSIGN_OR_RETURN(values, decoder.decode());
  } else if (arrow::is_integer(value_type->id())) {
    vrell_io::encodings::plain::PlainDecoder decoder(reader, value_type, d.offset, d.length);
    VRELL_ASSIGN_OR_RETURN(values, decoder.decode());
  } else {
    return std::unexpected(Error::schema(
        fmt::format("Does not support {} as dictionary value type", value_type->ToString())));
  }
  // Assigned last, so a failed decode leaves the field's earlier `values` untouched.
  field.dictionary->values = std::move(values);
  return {};
}

// Stops at the first failure with earlier fields already filled, so the schema is complete only on
// success.
Result<void> populate_schema_dictionary(Schema& schema, const vrell_io::traits::Reader& reader) {
  for (Field& f : schema.fields) {
    VRELL_TRY(load_field_dictionary(f, reader));
  }
  return {};
}

std::uint64_t FileReader::num_rows_in_batch(std::int32_t batch_id) const {
  const auto& offsets = metadata_->batch_offsets;
  // `batch_offsets` holds boundaries, one more than there are batches. For {0, 100, 250}, batch 1
  // has 250 - 100 = 150 rows, and batch 2 has no end boundary, so it counts 0. Widening before the
  // + 1 keeps the largest id from overflowing.
  if (batch_id < 0 || static_cast<std::size_t>(batch_id) + 1 >= offsets.size()) return 0;
  return static_cast<std::uint64_t>(offsets[batch_id + 1] - offsets[batch_id]);
}

// Statistics columns are named after the data field they describe, in decimal. The names are
// matched against `field_ids`, then translated into the statistics schema's own ids, direct
// children included, for the projection.
std::optional<Schema> FileReader::page_stats_schema(std::span<const std::int32_t> field_ids) const {
  if (!metadata_->statistics) return std::nullopt;
  const Schema& stats = metadata_->statistics->schema;
  std::vector<std::int32_t> ids;
  for (const Field& f : stats.fields) {
    std::int32_t id = 0;
    const auto* end = f.name.data() + f.name.size();
    auto [ptr, ec] = std::from_chars(f.name.data(), end, id);
    // The whole name must be a number in range: "12" is taken, while "12a", an empty name or one
    // too large for 32 bits is skipped.
    if (ec != std::errc() || ptr != end) continue;
    if (std::find(field_ids.begin(), field_ids.end(), id) == field_ids.end()) continue;
    ids.push_back(f.id);
    for (const Field& c : f.children) ids.push_back(c.id);
  }
  // Without a match this projects an empty id list, so the result is still set; none is returned
  // only for files without statistics.
  return stats.project_by_ids(ids);
}

}  // namespace vrell_file::reader
