#pragma once
// The protobuf messages of index files, package `vrell_index::pb`. Plain records encoded and
// decoded by the engine's wire codec (vrell_core/proto/wire.hpp): `proto::encode(msg)`,
// `proto::decode<M>(bytes)`. This header holds the tensor; the descriptor messages (Index,
// VectorIndex, stages, Ivf, Pq, Transform, DiskAnn) are in vrell_index/pb/index.hpp.
//
// Tensor {1 data_type (enumeration), 2 shape (repeated uint32, packed), 3 data (bytes)}: a dense
// two-dimensional array, shape [rows, columns], values little-endian in row-major order.
//
// Tensors come from index files, so the conversion to an array checks the shape against `data`
// (rows × columns × element width, overflow-checked) before anything is allocated.
//
// Thread-safety: plain values and pure functions.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vrell_core/proto/wire.hpp"
#include "vrell_core/result.hpp"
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

/// "Bfloat16", "Float16", ... "Uint64" for the eight defined values, else the number in decimal.
std::string data_type_name(std::int32_t data_type);
}  // namespace tensor

struct Tensor {
  /// A tensor::DataType; any other integer decodes and is kept as it is.
  std::int32_t data_type = 0;
  std::vector<std::uint32_t> shape;
  /// Decoded with an owner (proto::decode(bytes, owner)), the bytes share the decoded buffer.
  proto::SharedBytes data;

  void encode_fields(proto::Encoder& out) const;
  [[nodiscard]] proto::DecodeResult<void> merge_field(std::uint32_t tag, proto::WireType wire,
                                                      proto::Decoder& in);
  bool operator==(const Tensor&) const = default;

  /// `Tensor { data_type: 2, shape: [2, 3], data: [0, 0, 128, 63, ...] }` (every byte listed).
  std::string debug() const;
};

/// The tensor of a view of 32-bit floats: data type Float32, shape [rows, columns] of the
/// presented matrix, its values' 4-byte little-endian encodings in row-major order (a
/// transposed view is copied into that order first).
Tensor tensor_from(const vrell_linalg::matrix::MatrixView<arrow::FloatType>& view);

/// The tensor of a fixed-size-list array: UInt8/16/32/64, Float16/32/64 items map to data types
/// 4, 5, 6, 7, 1, 2, 3; shape [lists, list size]; `data` a copy of the lists' item bytes (the
/// array's offset honoured, validity ignored). Errors: Index "pb tensor type not supported:
/// <item type>" (for instance "Int32"); Index when a dimension does not fit 32 bits.
[[nodiscard]] vrell_core::Result<Tensor> tensor_from(const arrow::FixedSizeListArray& array);

/// The fixed-size-list array of a tensor: list size shape[1], item field "item" (nullable) of the
/// element type, no null lists, rows × columns items read from the start of `data`; later bytes
/// are ignored. The items share `data` when it is aligned for the element type, and are a copy
/// otherwise. Errors: Index "only
/// accept 2-D tensor shape, got: [4]"; Index "pb tensor type not supported: Bfloat16" (or the
/// number of a type outside 0 to 7); Arrow "Invalid argument error: Need at least <n> bytes in
/// buffers[1] in array of type <type>, but got <m>" when `data` is too short (also when the
/// shape's byte count overflows); Arrow for a failure of the array library.
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> fixed_size_list_from(
    const Tensor& tensor);

}  // namespace vrell_index::pb
