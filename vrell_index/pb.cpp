#include "vrell_index/pb.hpp"

#include <bit>
#include <cstring>

namespace vrell_index::pb {

void Tensor::encode_fields(proto::Encoder& out) const {
  out.put_int32(1, data_type);
  // A packed uint32 is written exactly as a packed uint64 of the same values.
  const std::vector<std::uint64_t> wide(shape.begin(), shape.end());
  out.put_packed_uint64(2, wide);
  out.put_bytes(3, data);
}

proto::DecodeResult<void> Tensor::merge_field(std::uint32_t tag, proto::WireType wire,
                                              proto::Decoder& in) {
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(data_type, in.int32(wire), "Tensor", "data_type");
      return {};
    case 2: {
      // uint32 fields keep the low 32 bits of each varint.
      std::vector<std::uint64_t> wide;
      VRELL_PROTO_STEP(in.repeated_uint64(wire, wide), "Tensor", "shape");
      for (const std::uint64_t v : wide) shape.push_back(static_cast<std::uint32_t>(v));
      return {};
    }
    case 3: {
      auto bytes = proto::in_field(in.bytes(wire), "Tensor", "data");
      if (!bytes) return std::unexpected(std::move(bytes).error());
      data = std::move(*bytes);
      return {};
    }
    default:
      return in.skip(tag, wire);
  }
}

Tensor tensor_from(const vrell_linalg::matrix::MatrixView<arrow::FloatType>& view) {
  const auto values = view.data();
  Tensor out;
  out.data_type = static_cast<std::int32_t>(tensor::DataType::Float32);
  out.shape = {static_cast<std::uint32_t>(view.num_rows()),
               static_cast<std::uint32_t>(view.num_columns())};
  const std::size_t count = view.num_rows() * view.num_columns();
  out.data.resize(count * sizeof(float));
  static_assert(std::endian::native == std::endian::little, "tensor bytes are little-endian");
  std::memcpy(out.data.data(), values->raw_values(), out.data.size());
  return out;
}

}  // namespace vrell_index::pb
