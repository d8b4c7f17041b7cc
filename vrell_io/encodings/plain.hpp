#pragma once
// The plain encoding: values of a fixed-stride type back to back, with no header, length,
// validity or padding. Fixed-width values take their Arrow in-memory little-endian form;
// Booleans are bit-packed, least significant bit first, across all arrays of the page; a
// FixedSizeList is the plain page of its items. Nulls are not stored: a null slot is written as
// zero bytes (false for a Boolean), and decoded arrays have no nulls.
//
// Thread-safety: as the interfaces of encoder.hpp. The reader and the writer are borrowed and
// must outlive the decoder and the encoder.

#include <arrow/buffer.h>
#include <arrow/type.h>

#include <memory>

#include "vrell_io/encodings/encoder.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::encodings::plain {

class PlainEncoder final : public Encoder {
 public:
  PlainEncoder(traits::Writer& writer, std::shared_ptr<arrow::DataType> data_type)
      : writer_(writer), data_type_(std::move(data_type)) {}

  /// The writer's position; the arrays (when any) are encoded there with the first array's type.
  [[nodiscard]] static Result<std::uint64_t> write(traits::Writer& writer, const ArrayVec& arrays);

  /// Errors: Schema "Needed a FixedSizeListArray but got <type>" before anything is written;
  /// the writer's IO errors; InvalidInput for an empty list or a type without a fixed stride.
  Result<std::uint64_t> encode(const ArrayVec& arrays) override;

 private:
  traits::Writer& writer_;
  std::shared_ptr<arrow::DataType> data_type_;
};

class PlainDecoder final : public Decoder {
 public:
  /// A decoder for a fixed-stride type. Errors: Schema "<type> is not a fixed stride type".
  [[nodiscard]] static Result<PlainDecoder> try_new(const traits::Reader& reader,
                                                    std::shared_ptr<arrow::DataType> data_type,
                                                    std::uint64_t position, std::uint64_t length);
  /// No I/O. Requires: a fixed-stride type (reads of another type fail with Schema errors).
  PlainDecoder(const traits::Reader& reader, std::shared_ptr<arrow::DataType> data_type,
               std::uint64_t position, std::uint64_t length)
      : reader_(reader), data_type_(std::move(data_type)), position_(position), length_(length) {}

  Result<std::shared_ptr<arrow::Array>> get(const ReadBatchParams& params) const override;
  /// Rows [start, end): empty when start >= end; IO "PlainDecoder: request([s..e]) out of range:
  /// [0..length]" when end > length.
  [[nodiscard]] Result<std::shared_ptr<arrow::Array>> get_range(std::uint64_t start,
                                                                std::uint64_t end) const;
  Result<std::shared_ptr<arrow::Array>> decode() const override { return get_range(0, length_); }
  /// The rows at ascending positions, in their order. Nearby positions share one read (see
  /// plan_take); the reads run on the blocking pool, at most 4 x P at a time (P for Booleans),
  /// and each copies its rows straight into the one result buffer. Errors: as get_range for the
  /// first failing read in position order; Arrow for positions out of order.
  Result<std::shared_ptr<arrow::Array>> take(const arrow::UInt32Array& indices) const override;

 private:
  Result<std::shared_ptr<arrow::Array>> decode_primitive(std::uint64_t start,
                                                         std::uint64_t end) const;
  Result<std::shared_ptr<arrow::Array>> decode_fixed_size_list(const arrow::FixedSizeListType& t,
                                                               std::uint64_t start,
                                                               std::uint64_t end) const;
  Result<std::shared_ptr<arrow::Array>> decode_fixed_size_binary(std::int32_t width,
                                                                 std::uint64_t start,
                                                                 std::uint64_t end) const;
  // The bytes of rows [start, end) with one read. Requires: start < end. Errors: the range
  // errors of get_range, the reader's.
  Result<std::shared_ptr<arrow::Buffer>> read_rows(std::uint64_t start, std::uint64_t end) const;
  Result<std::shared_ptr<arrow::Array>> take_fixed_width(const arrow::UInt32Array& indices,
                                                         std::uint64_t width) const;
  Result<std::shared_ptr<arrow::Array>> take_boolean(const arrow::UInt32Array& indices) const;

  const traits::Reader& reader_;
  std::shared_ptr<arrow::DataType> data_type_;
  std::uint64_t position_;
  std::uint64_t length_;
};

/// The chunks [begin, end) of index positions that `take` reads with one request each: a run of
/// consecutive positions stays whole, and a gap is merged while the next position lies within
/// one block of the chunk's first position.
std::vector<std::pair<std::int64_t, std::int64_t>> plan_take(const arrow::UInt32Array& indices,
                                                             std::uint64_t byte_width,
                                                             std::uint64_t block_size);
/// The chunks of a Boolean take: one per aligned block of block_size × 8 rows.
std::vector<std::pair<std::int64_t, std::int64_t>> plan_take_boolean(
    const arrow::UInt32Array& indices, std::uint64_t block_size);

/// An array of `type` with `len` values from `offset` over `bytes`, used in place when long
/// enough and aligned, copied otherwise (Booleans are always copied). Errors: Internal "Can only
/// convert datatypes that require one buffer, found <type>"; Arrow for a buffer too short.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> bytes_to_array(
    const std::shared_ptr<arrow::DataType>& type, std::shared_ptr<arrow::Buffer> bytes,
    std::uint64_t len, std::uint64_t offset);

/// Whether the type's values all take the same number of bytes or bits.
bool is_fixed_stride(const arrow::DataType& type);

}  // namespace vrell_io::encodings::plain
