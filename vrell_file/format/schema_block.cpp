/*
 * Encodes the schema manifest and rebuilds it one tagged entry at a time, so repeated entries
 * accumulate in `fields` and `metadata`.
 */
#include "vrell_file/format/schema_block.hpp"

namespace vrell_file::format::pb {

void SchemaManifest::encode_fields(proto::Encoder& out) const {
  for (const Field& f : fields) out.put_message(1, f);
  out.put_string_bytes_map(5, metadata);
}

proto::DecodeResult<void> SchemaManifest::merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in) {
  switch (tag) {
    case 1:
      // Appended before decoding, so repeated tag 1 entries keep their wire order.
      fields.emplace_back();
      VRELL_PROTO_STEP(in.message(wire, fields.back()), "Manifest", "fields");
      return {};
    case 5:
      VRELL_PROTO_STEP(in.string_bytes_map_entry(wire, metadata), "Manifest", "metadata");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

}  // namespace vrell_file::format::pb
