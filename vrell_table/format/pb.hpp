#pragma once
// `vrell_table::format::pb`: the table format's messages on the engine's wire codec
// (vrell_core/proto/wire.hpp). `Manifest` (one table version: the body of a manifest file and the
// schema block of every data file) and `IndexSection` (the index list of a manifest file) are the
// top-level messages here; `Transaction` and its operations are in pb_transaction.hpp.
//
// Field numbers (proto3 rules: numbers 0 and empty texts are not written; set optional fields
// and nested messages always are, also when empty; repeated numbers are packed):
//   Manifest {1 fields: vrell_file pb::Field*, 2 fragments: DataFragment*, 3 version,
//     4 version_aux_data, 5 metadata: map<string, bytes>, 6 index_section (optional uint64),
//     7 timestamp: Timestamp, 8 tag, 9 reader_feature_flags, 10 writer_feature_flags,
//     11 max_fragment_id (uint32), 12 transaction_file, 13 writer_version: WriterVersion}
//   manifest::WriterVersion {1 library, 2 version}        Timestamp {1 seconds, 2 nanos}
//   DataFragment {1 id, 2 files: DataFile*, 3 deletion_file: DeletionFile, 4 physical_rows}
//   DataFile {1 path, 2 fields (packed int32)}
//   DeletionFile {1 file_type (enumeration: 0 Array, 1 Bitmap), 2 read_version, 3 id,
//     4 num_deleted_rows}
//   IndexSection {1 indices: IndexMetadata*}
//   IndexMetadata {1 uuid: Uuid, 2 fields (packed int32), 3 name, 4 dataset_version,
//     5 fragment_bitmap (bytes)}
//   Uuid {1 uuid (bytes)}
//
// Decoding keeps any value the wire holds (a file_type of 2, a Uuid of 15 bytes); the model
// conversions (manifest.hpp, fragment.hpp, index.hpp) refuse what they cannot represent. A
// decode failure names each (message.field) from the innermost outwards with the names above.
//
// Thread-safety: plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/proto/wire.hpp"
#include "vrell_file/format/pb.hpp"

namespace vrell_table::format::pb {

namespace proto = vrell_core::proto;
using Field = vrell_file::format::pb::Field;
using MetadataMap = std::map<std::string, std::vector<std::uint8_t>>;

/// The members every message of this header has: its fields in ascending tag order, one field
/// merged from the wire, and value equality.
#define VRELL_TABLE_PB_MEMBERS(Type)                                                           \
  void encode_fields(proto::Encoder& out) const;                                               \
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire, \
                                                      proto::Decoder& in);                     \
  bool operator==(const Type&) const = default

/// The protobuf standard's well-known time message.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  VRELL_TABLE_PB_MEMBERS(Timestamp);
};

namespace manifest {

/// The library that wrote a version.
struct WriterVersion {
  std::string library;
  std::string version;
  VRELL_TABLE_PB_MEMBERS(WriterVersion);
};

}  // namespace manifest

struct DeletionFile {
  std::int32_t file_type = 0;  ///< 0 Array, 1 Bitmap; any other number is kept as read
  std::uint64_t read_version = 0;
  std::uint64_t id = 0;
  std::uint64_t num_deleted_rows = 0;  ///< 0: not recorded
  VRELL_TABLE_PB_MEMBERS(DeletionFile);
};

struct DataFile {
  std::string path;
  std::vector<std::int32_t> fields;
  VRELL_TABLE_PB_MEMBERS(DataFile);
};

struct DataFragment {
  std::uint64_t id = 0;
  std::vector<DataFile> files;
  std::optional<DeletionFile> deletion_file;
  std::uint64_t physical_rows = 0;  ///< 0: not recorded
  VRELL_TABLE_PB_MEMBERS(DataFragment);
};

/// The 16 bytes of a UUID in their standard order (any length decodes).
struct Uuid {
  std::vector<std::uint8_t> uuid;
  VRELL_TABLE_PB_MEMBERS(Uuid);
};

struct IndexMetadata {
  std::optional<Uuid> uuid;
  std::vector<std::int32_t> fields;
  std::string name;
  std::uint64_t dataset_version = 0;
  std::vector<std::uint8_t> fragment_bitmap;  ///< portable roaring bitmap; empty: not recorded
  VRELL_TABLE_PB_MEMBERS(IndexMetadata);
};

struct IndexSection {
  std::vector<IndexMetadata> indices;
  VRELL_TABLE_PB_MEMBERS(IndexSection);
};

struct Manifest {
  std::vector<Field> fields;
  std::vector<DataFragment> fragments;
  std::uint64_t version = 0;
  std::uint64_t version_aux_data = 0;
  MetadataMap metadata;
  std::optional<std::uint64_t> index_section;
  std::optional<Timestamp> timestamp;
  std::string tag;
  std::uint64_t reader_feature_flags = 0;
  std::uint64_t writer_feature_flags = 0;
  std::uint32_t max_fragment_id = 0;
  std::string transaction_file;
  std::optional<manifest::WriterVersion> writer_version;
  VRELL_TABLE_PB_MEMBERS(Manifest);
};

}  // namespace vrell_table::format::pb
