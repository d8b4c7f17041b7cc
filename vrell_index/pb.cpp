/*
 * Moves dense two-dimensional number arrays between Arrow and the tensor message, and gives that
 * message its wire and debug forms. Both tensor_from overloads copy the values into a fresh byte
 * vector in row-major order. fixed_size_list_from goes the other way: check_convertible settles
 * the element type and byte count first, and assemble then wraps a buffer of that size, shared or
 * copied, as a list array. assemble relies on those checks and does not repeat them.
 */
#include "vrell_index/pb.hpp"

#include <arrow/util/bit_util.h>
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "vrell_arrow/status.hpp"
#include "vrell_index/pb/debug_internal.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_index::pb {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// Indexed by the wire number, so the order must follow tensor::DataType: entry 4 is "Uint8".
constexpr std::array<const char*, 8> kDataTypeNames = {"Bfloat16", "Float16", "Float32", "Float64",
                                                       "Uint8",    "Uint16",  "Uint32",  "Uint64"};

/// The Arrow type of a convertible element type: every defined one but Bfloat16.
std::shared_ptr<arrow::DataType> arrow_type_of(std::int32_t data_type) {
  // The enumeration has a fixed underlying type, so casting any integer to it is well defined; an
  // unknown number such as 9 reaches the default just as Bfloat16 does.
  switch (static_cast<tensor::DataType>(data_type)) {
    case tensor::DataType::Float16:
      return arrow::float16();
    case tensor::DataType::Float32:
      return arrow::float32();
    case tensor::DataType::Float64:
      return arrow::float64();
    case tensor::DataType::Uint8:
      return arrow::uint8();
    case tensor::DataType::Uint16:
      return arrow::uint16();
    case tensor::DataType::Uint32:
      return arrow::uint32();
    case tensor::DataType::Uint64:
      return arrow::uint64();
    default:
      return nullptr;
  }
}

// The inverse of arrow_type_of, and the two must list the same pairs for an array to survive a
// round trip. Signed integers have no tensor number and give nullopt.
std::optional<tensor::DataType> data_type_of(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::UINT8:
      return tensor::DataType::Uint8;
    case arrow::Type::UINT16:
      return tensor::DataType::Uint16;
    case arrow::Type::UINT32:
      return tensor::DataType::Uint32;
    case arrow::Type::UINT64:
      return tensor::DataType::Uint64;
    case arrow::Type::HALF_FLOAT:
      return tensor::DataType::Float16;
    case arrow::Type::FLOAT:
      return tensor::DataType::Float32;
    case arrow::Type::DOUBLE:
      return tensor::DataType::Float64;
    default:
      return std::nullopt;
  }
}

Error unsupported(std::string_view type_name, vrell_core::Here loc = vrell_core::Here::current()) {
  return Error::index(fmt::format("pb tensor type not supported: {}", type_name), loc);
}

/// Checks the tensor against its data and returns the element type, with nothing allocated.
Result<std::shared_ptr<arrow::DataType>> check_convertible(const Tensor& t, std::size_t* bytes) {
  // Must come first: the code below reads shape[0] and shape[1] without a further test.
  if (t.shape.size() != 2) {
    return std::unexpected(Error::index(
        fmt::format("only accept 2-D tensor shape, got: [{}]", fmt::join(t.shape, ", "))));
  }
  auto type = arrow_type_of(t.data_type);
  if (type == nullptr) return std::unexpected(unsupported(tensor::data_type_name(t.data_type)));
  const auto width = static_cast<unsigned>(type->byte_width());
  // Rows and columns are 32-bit, so the exact byte count fits 128 bits whatever the width.
  const unsigned __int128 need = static_cast<unsigned __int128>(t.shape[0]) * t.shape[1] * width;
  // Shape [2, 3] of Float32 needs 2 * 3 * 4 = 24 bytes, so 20 fail and 30 pass. Passing also
  // proves that the count fits size_t, which the narrowing into `bytes` depends on.
  if (need > t.data.size()) {
    return std::unexpected(Error::arrow(fmt::format(
        "Invalid argument error: Need at least {} bytes in buffers[1] in array of type {}, but "
        "got {}",
        need, vrell_io::type_text(*type), t.data.size())));
  }
  // Arrow holds the list size as a signed 32-bit number. The byte check does not cover this: shape
  // [0, 3000000000] needs 0 bytes and gets past it. assemble narrows shape[1] on the strength of
  // this test.
  if (t.shape[1] > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(Error::arrow(fmt::format(
        "Invalid argument error: list size {} of a fixed-size list does not fit 32 bits",
        t.shape[1])));
  }
  *bytes = static_cast<std::size_t>(need);
  return type;
}

/// Items that share a tensor's bytes.
class SharedBytesBuffer final : public arrow::Buffer {
 public:
  // The base is initialised before bytes_, so data() is read before `bytes` is moved from. `size`
  // may be smaller than what is held, which hides trailing bytes from the array.
  SharedBytesBuffer(proto::SharedBytes bytes, std::size_t size)
      : arrow::Buffer(bytes.data(), static_cast<std::int64_t>(size)), bytes_(std::move(bytes)) {}

 private:
  // The base keeps only a raw pointer; this member holds on to the storage for as long as an array
  // refers to the buffer.
  proto::SharedBytes bytes_;
};

Result<std::shared_ptr<arrow::FixedSizeListArray>> assemble(
    const std::shared_ptr<arrow::DataType>& type, const Tensor& t,
    std::shared_ptr<arrow::Buffer> values) {
  // With rows below 2^32 and columns below 2^31, rows * columns stays below 2^63 and cannot
  // overflow the 64-bit length.
  const auto rows = static_cast<std::int64_t>(t.shape[0]);
  const auto columns = static_cast<std::int32_t>(t.shape[1]);
  // The first buffer slot is the validity bitmap; leaving it null with a null count of 0 marks
  // every item as present.
  auto items = arrow::MakeArray(
      arrow::ArrayData::Make(type, rows * columns, {nullptr, std::move(values)}, /*null_count=*/0));
  auto list = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", type, /*nullable=*/true), columns), rows,
      std::move(items));
  VRELL_ARROW_TRY(list->Validate());
  return list;
}

}  // namespace

std::string tensor::data_type_name(std::int32_t data_type) {
  // The number can come straight from decoded data, so both ends are tested: -1 gives "-1" and 8
  // gives "8".
  if (data_type >= 0 && data_type < static_cast<std::int32_t>(kDataTypeNames.size())) {
    return kDataTypeNames[static_cast<std::size_t>(data_type)];
  }
  return std::to_string(data_type);
}

void Tensor::encode_fields(proto::Encoder& out) const {
  out.put_int32(1, data_type);
  out.put_packed_uint32(2, shape);
  out.put_bytes(3, data.span());
}

proto::DecodeResult<void> Tensor::merge_field(std::uint32_t tag, proto::WireType wire,
                                              proto::Decoder& in) {
  switch (tag) {
    case 1:
      VRELL_PROTO_READ(data_type, in.int32(wire), "Tensor", "data_type");
      return {};
    case 2:
      // The list is passed by reference for the decoder to extend, since its elements may arrive
      // packed together or one by one.
      VRELL_PROTO_STEP(in.repeated_uint32(wire, shape), "Tensor", "shape");
      return {};
    case 3:
      VRELL_PROTO_READ(data, in.shared_bytes(wire), "Tensor", "data");
      return {};
    default:
      return in.skip(tag, wire);
  }
}

std::string Tensor::debug() const { return debug_internal::render(debug_internal::node(*this)); }

Tensor tensor_from(const vrell_linalg::matrix::MatrixView<arrow::FloatType>& view) {
  // Kept in a local because `first` below points into its memory, and for a transposed view that
  // memory is a temporary copy.
  const auto values = view.data();
  Tensor out;
  out.data_type = static_cast<std::int32_t>(tensor::DataType::Float32);
  out.shape = {static_cast<std::uint32_t>(view.num_rows()),
               static_cast<std::uint32_t>(view.num_columns())};
  const std::size_t count = view.num_rows() * view.num_columns();
  // The floats are copied byte for byte with no swapping, which gives the wire order only on a
  // little-endian machine; others must fail to compile.
  static_assert(std::endian::native == std::endian::little, "tensor bytes are little-endian");
  const auto* first = reinterpret_cast<const std::uint8_t*>(values->raw_values());
  if (count != 0) out.data = std::vector<std::uint8_t>(first, first + count * sizeof(float));
  return out;
}

Result<Tensor> tensor_from(const arrow::FixedSizeListArray& array) {
  const auto& items = *array.values();
  const auto data_type = data_type_of(items.type_id());
  if (!data_type) return std::unexpected(unsupported(vrell_io::type_text(*items.type())));
  const std::int64_t rows = array.length();
  const std::int64_t columns = array.value_length();
  // Only the row count needs the test: Arrow's list size is a signed 32-bit number and always
  // fits.
  if (rows > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        Error::index(fmt::format("pb tensor shape: {} lists do not fit 32 bits", rows)));
  }
  Tensor out;
  out.data_type = static_cast<std::int32_t>(*data_type);
  out.shape = {static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(columns)};
  const auto width = static_cast<std::size_t>(items.type()->byte_width());
  const auto count = static_cast<std::size_t>(rows * columns);
  // Leaves before the child's buffer is touched. Three lists of size 0 give shape [3, 0] and no
  // data.
  if (count == 0) return out;
  // The first item of the first list, counting the child's own offset.
  const auto first = static_cast<std::size_t>(items.offset() + array.value_offset(0));
  const std::uint8_t* base = items.data()->buffers[1]->data() + first * width;
  out.data = std::vector<std::uint8_t>(base, base + count * width);
  return out;
}

Result<std::shared_ptr<arrow::FixedSizeListArray>> fixed_size_list_from(const Tensor& tensor) {
  std::size_t bytes = 0;
  VRELL_ASSIGN_OR_RETURN(auto type, check_convertible(tensor, &bytes));
  const auto width = static_cast<std::uintptr_t>(type->byte_width());
  // Bytes that share a decoded message can start at any address, while Arrow expects values
  // aligned to their width. A Float32 tensor at an address that leaves 2 modulo 4 is copied; Uint8
  // has width 1 and is always shared.
  if (reinterpret_cast<std::uintptr_t>(tensor.data.data()) % width == 0) {
    return assemble(type, tensor, std::make_shared<SharedBytesBuffer>(tensor.data, bytes));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values,
                               arrow::AllocateBuffer(static_cast<std::int64_t>(bytes)));
  // memcpy must not be given a null pointer even for zero bytes, hence the test.
  if (bytes != 0) std::memcpy(values->mutable_data(), tensor.data.data(), bytes);
  return assemble(type, tensor, std::move(values));
}

}  // namespace vrell_index::pb
