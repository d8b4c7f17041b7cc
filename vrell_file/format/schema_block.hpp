#pragma once
// The schema block of a data file: a manifest message of the table format that carries only the
// file's schema (tag 1 `fields`, tag 5 `metadata`). The table format's own manifest has more
// fields; they are skipped here on reading, and a file written with the table format's provider
// reads the same way.
//
// Thread-safety: plain values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vrell_file/format/pb.hpp"

namespace vrell_file::format::pb {

struct SchemaManifest {
  std::vector<Field> fields;
  std::map<std::string, std::vector<std::uint8_t>> metadata;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
};

}  // namespace vrell_file::format::pb
