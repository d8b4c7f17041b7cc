#pragma once
// The binary encoding of variable-length values (Utf8, LargeUtf8, Binary, LargeBinary). A page
// of n values written at file position P holds the values' bytes back to back (P .. P+L) and then
// n+1 signed 64-bit little-endian absolute file positions (value i spans positions[i] ..
// positions[i+1]). The recorded page position is P+L, the start of the positions array. A null
// is written with equal positions whatever bytes its slot spans in the array. A value with equal
// positions reads back as null through a nullable decoder, as empty otherwise: the format keeps
// no validity, so an empty value of a nullable column reads back as null.
//
// Positions read from a file are checked (ascending, within the file) before any value bytes
// are read or the output is sized.
//
// Thread-safety: as the interfaces of encoder.hpp; the reader and writer are borrowed.

#include <arrow/type.h>

#include <memory>
#include <span>
#include <vector>

#include "vrell_io/encodings/encoder.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::encodings::binary {

class BinaryEncoder final : public Encoder {
 public:
  explicit BinaryEncoder(traits::Writer& writer) : writer_(writer) {}
  /// Errors: IO "Binary encoder does not support <type>" before anything is written; the
  /// writer's IO errors; InvalidInput for an empty list.
  Result<std::uint64_t> encode(const ArrayVec& arrays) override;

 private:
  traits::Writer& writer_;
};

/// One group of take rows read with one request.
struct TakeChunksPlan {
  std::vector<std::uint32_t> indices;  ///< relative to the take's first index, in take order
  bool contiguous = true;
};

/// Groups the (relative) take rows: a gap or a repeat joins the open group while its value
/// starts at most `min_read_size` bytes after the group's first value. `positions` is indexed by
/// relative row. Errors: InvalidInput for indices below the first one.
[[nodiscard]] Result<std::vector<TakeChunksPlan>> plan_take_chunks(
    std::span<const std::int64_t> positions, const arrow::UInt32Array& indices,
    std::int64_t min_read_size);

class BinaryDecoder final : public Decoder {
 public:
  /// `data_type` is one of the four; no I/O.
  BinaryDecoder(const traits::Reader& reader, std::shared_ptr<arrow::DataType> data_type,
                std::uint64_t position, std::uint64_t length, bool nullable)
      : reader_(reader),
        data_type_(std::move(data_type)),
        position_(position),
        length_(length),
        nullable_(nullable) {}

  Result<std::shared_ptr<arrow::Array>> get(const ReadBatchParams& params) const override;
  [[nodiscard]] Result<std::shared_ptr<arrow::Array>> get_rows(std::uint64_t start,
                                                               std::uint64_t end) const;
  Result<std::shared_ptr<arrow::Array>> decode() const override { return get_rows(0, length_); }
  Result<std::shared_ptr<arrow::Array>> take(const arrow::UInt32Array& indices) const override;

 private:
  /// positions[start] ..= positions[end], checked to ascend within the file.
  Result<std::shared_ptr<arrow::Int64Array>> get_positions(std::uint64_t start,
                                                           std::uint64_t end) const;
  /// The array of rows r0..r1 of an already read positions array.
  Result<std::shared_ptr<arrow::Array>> get_range(std::span<const std::int64_t> positions,
                                                  std::size_t r0, std::size_t r1) const;
  bool large() const;

  const traits::Reader& reader_;
  std::shared_ptr<arrow::DataType> data_type_;
  std::uint64_t position_;
  std::uint64_t length_;
  bool nullable_;
};

/// Whether the type is one of the four binary types.
bool is_binary_type(const arrow::DataType& type);

}  // namespace vrell_io::encodings::binary
