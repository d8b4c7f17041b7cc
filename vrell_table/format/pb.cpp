/*
 * Writes and reads the table messages one field at a time. Each encode_fields puts its fields out
 * in ascending tag order; each merge_field takes a single field, already split into number and
 * wire type, and stores it or skips it. A message is thus built up over many calls: repeated
 * fields grow, plain values are replaced, and nested messages are decoded in place inside their
 * parent. Errors get the message and field name added at each level on the way out. Values are not
 * judged here; that is left to the model conversions.
 */
#include "vrell_table/format/pb.hpp"

namespace vrell_table::format::pb {

using proto::Decoder;
using proto::DecodeResult;
using proto::Encoder;
using proto::WireType;

void Timestamp::encode_fields(Encoder& out) const {
  out.put_int64(1, seconds);
  out.put_int32(2, nanos);
}

DecodeResult<void> Timestamp::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "Timestamp";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(seconds, in.int64(wire), kName, "seconds");
      return {};
    case 2:
      VRELL_PROTO_READ(nanos, in.int32(wire), kName, "nanos");
      return {};
    // An unknown number is stepped over, so that a message with additional fields still decodes.
    // Its content is not kept, and encoding the message again leaves it out.
    default:
      return in.skip(tag, wire);
  }
}

namespace manifest {

void WriterVersion::encode_fields(Encoder& out) const {
  out.put_string(1, library);
  out.put_string(2, version);
}

DecodeResult<void> WriterVersion::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "WriterVersion";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(library, in.string(wire), kName, "library");
      return {};
    case 2:
      VRELL_PROTO_READ(version, in.string(wire), kName, "version");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

}  // namespace manifest

void DeletionFile::encode_fields(Encoder& out) const {
  // Protobuf writes an enumeration as the same varint as an int32, so the plain integer matches
  // the wire format and can hold numbers that have no name.
  out.put_int32(1, file_type);
  out.put_uint64(2, read_version);
  out.put_uint64(3, id);
  out.put_uint64(4, num_deleted_rows);
}

DecodeResult<void> DeletionFile::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "DeletionFile";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(file_type, in.int32(wire), kName, "file_type");
      return {};
    case 2:
      VRELL_PROTO_READ(read_version, in.uint64(wire), kName, "read_version");
      return {};
    case 3:
      VRELL_PROTO_READ(id, in.uint64(wire), kName, "id");
      return {};
    case 4:
      VRELL_PROTO_READ(num_deleted_rows, in.uint64(wire), kName, "num_deleted_rows");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void DataFile::encode_fields(Encoder& out) const {
  out.put_string(1, path);
  out.put_packed_int32(2, fields);
}

DecodeResult<void> DataFile::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "DataFile";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(path, in.string(wire), kName, "path");
      return {};
    case 2:
      // The decoder gets the vector itself and not a result to assign, because protobuf lets a
      // repeated number arrive in several records whose values add up in order.
      VRELL_PROTO_STEP(in.repeated_int32(wire, fields), kName, "fields");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void DataFragment::encode_fields(Encoder& out) const {
  out.put_uint64(1, id);
  // Each file is a record of its own under the same number, so the order of the list is the order
  // on the wire.
  for (const DataFile& f : files) out.put_message(2, f);
  if (deletion_file) out.put_message(3, *deletion_file);
  out.put_uint64(4, physical_rows);
}

DecodeResult<void> DataFragment::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "DataFragment";
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(id, in.uint64(wire), kName, "id");
      return {};
    case 2:
      // The element is added first because the decoder fills it in place. If decoding fails, the
      // partly filled element stays in the list, so the message is usable only after success.
      files.emplace_back();
      VRELL_PROTO_STEP(in.message(wire, files.back()), kName, "files");
      return {};
    case 3:
      // Protobuf merges repeated occurrences of a single nested message. If one record sets id 4
      // and a later one num_deleted_rows 2, both values remain; an unconditional emplace would
      // lose the id.
      if (!deletion_file) deletion_file.emplace();
      VRELL_PROTO_STEP(in.message(wire, *deletion_file), kName, "deletion_file");
      return {};
    case 4:
      VRELL_PROTO_READ(physical_rows, in.uint64(wire), kName, "physical_rows");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void Uuid::encode_fields(Encoder& out) const { out.put_bytes(1, uuid); }

DecodeResult<void> Uuid::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag != 1) return in.skip(tag, wire);
  auto bytes = in.bytes(wire);
  // The error comes in a result of bytes and has to be rebuilt as a result of void before in_field
  // can add the names.
  if (!bytes)
    return proto::in_field(DecodeResult<void>(std::unexpect, std::move(bytes).error()), "Uuid",
                           "uuid");
  // Takes over the decoded buffer without a copy. A second occurrence replaces the first; the
  // bytes are not joined.
  uuid.swap(*bytes);
  return {};
}

void IndexMetadata::encode_fields(Encoder& out) const {
  if (uuid) out.put_message(1, *uuid);
  out.put_packed_int32(2, fields);
  out.put_string(3, name);
  out.put_uint64(4, dataset_version);
  out.put_bytes(5, fragment_bitmap);
}

DecodeResult<void> IndexMetadata::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  constexpr const char* kName = "IndexMetadata";
  switch (tag) {
    case 1:
      // Created only when absent, so that a repeated record merges into the id already read.
      if (!uuid) uuid.emplace();
      VRELL_PROTO_STEP(in.message(wire, *uuid), kName, "uuid");
      return {};
    case 2:
      VRELL_PROTO_STEP(in.repeated_int32(wire, fields), kName, "fields");
      return {};
    case 3:
      VRELL_PROTO_READ(name, in.string(wire), kName, "name");
      return {};
    case 4:
      VRELL_PROTO_READ(dataset_version, in.uint64(wire), kName, "dataset_version");
      return {};
    case 5:
      // Kept as raw bytes. Whether they form a bitmap is found out only in Index::from_proto(), so
      // a malformed one still decodes here.
      VRELL_PROTO_READ(fragment_bitmap, in.bytes(wire), kName, "fragment_bitmap");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

void IndexSection::encode_fields(Encoder& out) const {
  for (const IndexMetadata& m : indices) out.put_message(1, m);
}

DecodeResult<void> IndexSection::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  if (tag != 1) return in.skip(tag, wire);
  // One call adds one index; a section of three indices arrives as three records with tag 1.
  indices.emplace_back();
  VRELL_PROTO_STEP(in.message(wire, indices.back()), "IndexSection", "indices");
  return {};
}

void Manifest::encode_fields(Encoder& out) const {
  for (const Field& f : fields) out.put_message(1, f);
  for (const DataFragment& f : fragments) out.put_message(2, f);
  out.put_uint64(3, version);
  out.put_uint64(4, version_aux_data);
  // The map is ordered by key, so the order in which entries were inserted does not affect it.
  out.put_string_bytes_map(5, metadata);
  // The plain put_uint64 leaves out 0, and a reader would then take a section at position 0 for an
  // absent one.
  if (index_section) out.put_uint64_always(6, *index_section);
  if (timestamp) out.put_message(7, *timestamp);
  out.put_string(8, this->tag);
  out.put_uint64(9, reader_feature_flags);
  out.put_uint64(10, writer_feature_flags);
  out.put_uint32(11, max_fragment_id);
  out.put_string(12, transaction_file);
  if (writer_version) out.put_message(13, *writer_version);
}

namespace {

/// The optional and nested fields of a manifest (tags 5 to 7 and 13).
DecodeResult<void> merge_manifest_extras(Manifest& m, std::uint32_t tag, WireType wire,
                                         Decoder& in) {
  constexpr const char* kName = "Manifest";
  switch (tag) {
    case 5:
      // On the wire a map is a repeated entry message, so each call brings one key and its value,
      // and the map fills over several calls.
      VRELL_PROTO_STEP(in.string_bytes_map_entry(wire, m.metadata), kName, "metadata");
      return {};
    case 6: {
      // Read into a plain number first; the assignment below is what marks the optional as set,
      // also when the position is 0.
      std::uint64_t position = 0;
      VRELL_PROTO_READ(position, in.uint64(wire), kName, "index_section");
      m.index_section = position;
      return {};
    }
    case 7:
      if (!m.timestamp) m.timestamp.emplace();
      VRELL_PROTO_STEP(in.message(wire, *m.timestamp), kName, "timestamp");
      return {};
    case 13:
      if (!m.writer_version) m.writer_version.emplace();
      VRELL_PROTO_STEP(in.message(wire, *m.writer_version), kName, "writer_version");
      return {};
    default:
      // Numbers known to neither switch end here, since Manifest::merge_field passes on whatever
      // it does not handle itself.
      return in.skip(tag, wire);
  }
}

}  // namespace

DecodeResult<void> Manifest::merge_field(std::uint32_t tag, WireType wire, Decoder& in) {
  // The same name as in merge_manifest_extras(), so an error path reads alike whichever of the two
  // switches met the field.
  constexpr const char* kName = "Manifest";
  switch (tag) {
    case 1:
      fields.emplace_back();
      VRELL_PROTO_STEP(in.message(wire, fields.back()), kName, "fields");
      return {};
    case 2:
      fragments.emplace_back();
      VRELL_PROTO_STEP(in.message(wire, fragments.back()), kName, "fragments");
      return {};
    case 3:
      VRELL_PROTO_READ(version, in.uint64(wire), kName, "version");
      return {};
    case 4:
      VRELL_PROTO_READ(version_aux_data, in.uint64(wire), kName, "version_aux_data");
      return {};
    case 8:
      VRELL_PROTO_READ(this->tag, in.string(wire), kName, "tag");  // `tag` is the field number
      return {};
    case 9:
      VRELL_PROTO_READ(reader_feature_flags, in.uint64(wire), kName, "reader_feature_flags");
      return {};
    case 10:
      VRELL_PROTO_READ(writer_feature_flags, in.uint64(wire), kName, "writer_feature_flags");
      return {};
    case 11:
      VRELL_PROTO_READ(max_fragment_id, in.uint32(wire), kName, "max_fragment_id");
      return {};
    case 12:
      VRELL_PROTO_READ(transaction_file, in.string(wire), kName, "transaction_file");
      return {};
    default:
      // Not only unknown numbers come this way: tags 5, 6, 7 and 13 are handled there. A new field
      // must be added to one of the two switches, or it is skipped on reading.
      return merge_manifest_extras(*this, tag, wire, in);
  }
}

}  // namespace vrell_table::format::pb
