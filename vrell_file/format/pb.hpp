#pragma once
// The protobuf messages of a data file: `Metadata` (the file's last message), its nested
// `metadata::StatisticsMetadata`, and the schema messages `Field` and `Dictionary` that the
// table format and transaction files share. Plain records; encoding and decoding go through the
// engine's wire codec (vrell_core/proto/wire.hpp): `proto::encode(msg)`, `proto::decode<M>(bytes)`.
//
// Field numbers: Metadata {1 manifest_position, 2 batch_offsets (packed), 3 page_table_position,
// 5 statistics}; StatisticsMetadata {1 schema, 2 fields (packed), 3 page_table_position};
// Field {1 type, 2 name, 3 id, 4 parent_id, 5 logical_type, 6 nullable, 7 encoding,
// 8 dictionary, 9 extension_name, 10 metadata}; Dictionary {1 offset, 2 length}.
//
// Thread-safety: plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/proto/wire.hpp"

namespace vrell_file::format::pb {

namespace proto = vrell_core::proto;

/// Where a dictionary field's value array lies.
struct Dictionary {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
  bool operator==(const Dictionary&) const = default;
};

/// One schema field, without its children.
struct Field {
  std::int32_t type = 0;  ///< always written as 0; ignored on reading
  std::string name;
  std::int32_t id = 0;
  std::int32_t parent_id = 0;
  std::string logical_type;
  bool nullable = false;
  std::int32_t encoding = 0;  ///< 0 none, 1 Plain, 2 VarBinary, 3 Dictionary, 4 RLE
  std::optional<Dictionary> dictionary;
  std::string extension_name;
  std::map<std::string, std::vector<std::uint8_t>> metadata;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
  bool operator==(const Field&) const = default;
};

namespace metadata {

/// The schema and page table of a data file's page statistics.
struct StatisticsMetadata {
  std::vector<Field> schema;
  std::vector<std::int32_t> fields;
  std::uint64_t page_table_position = 0;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
  bool operator==(const StatisticsMetadata&) const = default;
};

}  // namespace metadata

/// The metadata message of a data file.
struct Metadata {
  std::uint64_t manifest_position = 0;
  std::vector<std::int32_t> batch_offsets;
  std::uint64_t page_table_position = 0;
  std::optional<metadata::StatisticsMetadata> statistics;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
  bool operator==(const Metadata&) const = default;
};

}  // namespace vrell_file::format::pb
