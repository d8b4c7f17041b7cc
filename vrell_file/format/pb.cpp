/*
 * Encodes and decodes the schema and file metadata messages one field at a time. Each message
 * pairs encode_fields, which writes its members in field-number order, with merge_field, which
 * stores the value of a single tag in the matching member; the numbers in the two must agree.
 * Members whose tag does not occur in the input keep their earlier value. A tag without a case is
 * skipped, so input with additional fields still decodes.
 */
#include "vrell_file/format/pb.hpp"

namespace vrell_file::format::pb {

using proto::Decoder;
using proto::DecodeResult;
using proto::Encoder;
using proto::WireType;

// Field numbers identify the values in stored files, so renumbering one makes existing files
// decode wrongly.
void Dictionary::encode_fields(Encoder& out) const {
  out.put_uint64(1, offset);
  out.put_uint64(2, length);
}

DecodeResult<void> Dictionary::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(offset, in.uint64(wire), "Dictionary", "offset");
      return {};
    case 2:
      VRELL_PROTO_READ(length, in.uint64(wire), "Dictionary", "length");
      return {};
    default:
      // The wire type is passed along because it determines how the unknown value's extent is
      // found.
      return in.skip(tag, wire);
  }
}

void Field::encode_fields(Encoder& out) const {
  out.put_int32(1, type);
  out.put_string(2, name);
  out.put_int32(3, id);
  out.put_int32(4, parent_id);
  out.put_string(5, logical_type);
  out.put_bool(6, nullable);
  out.put_int32(7, encoding);
  // Written only when present, so a reader can tell a field without a dictionary from one whose
  // dictionary has offset 0 and length 0.
  if (dictionary) out.put_message(8, *dictionary);
  out.put_string(9, extension_name);
  out.put_string_bytes_map(10, metadata);
}

DecodeResult<void> Field::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Field";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(type, in.int32(wire), kName, "type");
      return {};
    case 2:
      VRELL_PROTO_READ(name, in.string(wire), kName, "name");
      return {};
    case 3:
      VRELL_PROTO_READ(id, in.int32(wire), kName, "id");
      return {};
    case 4:
      VRELL_PROTO_READ(parent_id, in.int32(wire), kName, "parent_id");
      return {};
    case 5:
      VRELL_PROTO_READ(logical_type, in.string(wire), kName, "logical_type");
      return {};
    case 6:
      VRELL_PROTO_READ(nullable, in.boolean(wire), kName, "nullable");
      return {};
    case 7:
      VRELL_PROTO_READ(encoding, in.int32(wire), kName, "encoding");
      return {};
    case 8:
      // An existing value is kept, so a second occurrence of the tag merges into it, as protobuf
      // prescribes for nested messages.
      if (!dictionary) dictionary.emplace();
      VRELL_PROTO_STEP(in.message(wire, *dictionary), kName, "dictionary");
      return {};
    case 9:
      VRELL_PROTO_READ(extension_name, in.string(wire), kName, "extension_name");
      return {};
    case 10:
      // Each occurrence of this tag carries one key and value, so the map fills up over repeated
      // calls.
      VRELL_PROTO_STEP(in.string_bytes_map_entry(wire, metadata), kName, "metadata");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

namespace metadata {

void StatisticsMetadata::encode_fields(Encoder& out) const {
  // One message per schema field, in list order. That order must be kept, because rebuilding the
  // tree needs parents ahead of their children.
  for (const Field& f : schema) out.put_message(1, f);
  out.put_packed_int32(2, fields);
  out.put_uint64(3, page_table_position);
}

DecodeResult<void> StatisticsMetadata::merge_field(std::uint32_t tag, WireType wire,
                                                   Decoder& in) {
  constexpr const char* kName = "StatisticsMetadata";
  switch (tag) {
    case 1:
      // The new element is appended first and decoded in place, so a failed decode leaves a partly
      // filled last entry in `schema`.
      schema.emplace_back();
      VRELL_PROTO_STEP(in.message(wire, schema.back()), kName, "schema");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.repeated_int32(wire, fields), kName, "fields");
      return {};
    case 3:
      VRELL_PROTO_READ(page_table_position, in.uint64(wire), kName, "page_table_position");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

}  // namespace metadata

void Metadata::encode_fields(Encoder& out) const {
  out.put_uint64(1, manifest_position);
  out.put_packed_int32(2, batch_offsets);
  out.put_uint64(3, page_table_position);
  // Left out entirely when the file has no statistics, which then decodes as none.
  if (statistics) out.put_message(5, *statistics);
}

DecodeResult<void> Metadata::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Metadata";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(manifest_position, in.uint64(wire), kName, "manifest_position");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.repeated_int32(wire, batch_offsets), kName, "batch_offsets");
      return {};
    case 3:
      VRELL_PROTO_READ(page_table_position, in.uint64(wire), kName, "page_table_position");
      return {};
    // The numbers jump from 3 to 5; a tag 4 in the input reaches the default case and is skipped.
    case 5:
      if (!statistics) statistics.emplace();
      VRELL_PROTO_STEP(in.message(wire, *statistics), kName, "statistics");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

}  // namespace vrell_file::format::pb
