#pragma once
// The protobuf messages of index files, package `vrell_index::pb`. Plain records encoded and
// decoded by the engine's wire codec (vrell_core/proto/wire.hpp): `proto::encode(msg)`,
// `proto::decode<M>(bytes)`.
//
// Tensor {1 data_type (enumeration), 2 shape (repeated uint32, packed), 3 data (bytes)}: a dense
// two-dimensional array, shape [rows, columns], values little-endian in row-major order.
//
// Thread-safety: plain values.

#include <cstdint>
#include <vector>

#include "vrell_core/proto/wire.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell_index::pb {

namespace proto = vrell_core::proto;

namespace tensor {
/// Element types of a tensor, numbered as on the wire.
enum class DataType : std::int32_t {
  Bfloat16 = 0,
  Float16 = 1,
  Float32 = 2,
  Float64 = 3,
  Uint8 = 4,
  Uint16 = 5,
  Uint32 = 6,
  Uint64 = 7,
};
}  // namespace tensor

struct Tensor {
  /// A tensor::DataType; any other integer decodes and is kept as it is.
  std::int32_t data_type = 0;
  std::vector<std::uint32_t> shape;
  std::vector<std::uint8_t> data;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
  bool operator==(const Tensor&) const = default;
};

/// The tensor of a view of 32-bit floats: data type Float32, shape [rows, columns] of the
/// presented matrix, its values' 4-byte little-endian encodings in row-major order (a
/// transposed view is copied into that order first).
Tensor tensor_from(const vrell_linalg::matrix::MatrixView<arrow::FloatType>& view);

}  // namespace vrell_index::pb
