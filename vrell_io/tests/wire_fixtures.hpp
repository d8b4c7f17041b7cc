#pragma once
// A one-field message of the engine's wire codec for the framing tests: tag 1 `value`, a string
// (checked for UTF-8 on reading) or, with Bytes = true, raw bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "vrell_core/proto/wire.hpp"

namespace vrell_io::testing {

template <bool Bytes>
struct ValueMessage {
  std::string value;

  void encode_fields(vrell_core::proto::Encoder& out) const { out.put_string(1, value); }
  vrell_core::proto::DecodeResult<void> merge_field(std::uint32_t tag,
                                                    vrell_core::proto::WireType wire,
                                                    vrell_core::proto::Decoder& in) {
    if (tag != 1) return in.skip(tag, wire);
    if constexpr (Bytes) {
      std::vector<std::uint8_t> raw;
      VRELL_PROTO_READ(raw, in.bytes(wire), "BytesValue", "value");
      value.assign(raw.begin(), raw.end());
    } else {
      VRELL_PROTO_READ(value, in.string(wire), "StringValue", "value");
    }
    return {};
  }
};

using StringValue = ValueMessage<false>;
using BytesValue = ValueMessage<true>;

}  // namespace vrell_io::testing
