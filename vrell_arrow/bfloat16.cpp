/*
 * Converts between binary32 and bfloat16, and stores bfloat16 values in two-byte Arrow binary
 * arrays. from_values writes the low byte first and value reads it back in the same order, so the
 * two must change together. The field functions deal with the metadata mark separately, since an
 * array by itself carries no sign that its bytes are bfloat16.
 */
#include "vrell_arrow/bfloat16.hpp"

#include <arrow/buffer.h>
#include <arrow/util/key_value_metadata.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>

namespace vrell_arrow::bfloat16 {

bool is_bfloat16_field(const arrow::Field& field) {
  if (field.type()->id() != arrow::Type::FIXED_SIZE_BINARY) return false;
  if (static_cast<const arrow::FixedSizeBinaryType&>(*field.type()).byte_width() != 2) {
    return false;
  }
  const auto& metadata = field.metadata();
  if (metadata == nullptr) return false;
  // FindKey gives -1 for a missing key, so the index is tested before it is used.
  const int index = metadata->FindKey(std::string(kExtensionNameKey));
  return index >= 0 && metadata->value(index) == kExtensionName;
}

std::shared_ptr<arrow::Field> bfloat16_field(std::string name, bool nullable) {
  auto metadata = arrow::key_value_metadata(
      {std::string(kExtensionNameKey), std::string(kExtensionMetadataKey)},
      {std::string(kExtensionName), ""});
  return arrow::field(std::move(name), arrow::fixed_size_binary(2), nullable, std::move(metadata));
}

BFloat16 BFloat16::from_f32(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  // With the sign masked off, 0x7F800000 is infinity and anything larger is a NaN.
  if ((x & 0x7FFF'FFFFu) > 0x7F80'0000u) {
    // Plain truncation could lose every mantissa bit and turn a NaN into infinity: 0x7F800001
    // would become 0x7F80, whereas setting bit 6 gives 0x7FC0.
    return BFloat16{static_cast<std::uint16_t>((x >> 16) | 0x0040u)};
  }
  // Round to nearest, ties to even: the round bit is set and either a lower bit or the lowest
  // kept bit is set as well.
  constexpr std::uint32_t kRoundBit = 0x0000'8000u;
  // The mask is 0x17FFF, which is bit 16 and bits 0 to 14. The tie 0x3F808000 therefore stays at
  // 0x3F80, while the tie 0x3F818000 goes up to 0x3F82. A carry may run into the exponent, as it
  // should: 0x7F7FFFFF rounds to 0x7F80, infinity.
  if ((x & kRoundBit) != 0 && (x & (3 * kRoundBit - 1)) != 0) {
    return BFloat16{static_cast<std::uint16_t>((x >> 16) + 1)};
  }
  return BFloat16{static_cast<std::uint16_t>(x >> 16)};
}

float BFloat16::to_f32() const {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

BFloat16Array::BFloat16Array(const std::shared_ptr<arrow::ArrayData>& data)
    : arrow::FixedSizeBinaryArray(data) {}

std::shared_ptr<BFloat16Array> BFloat16Array::from_values(std::span<const BFloat16> values) {
  const auto length = static_cast<std::int64_t>(values.size());
  // The default pool hands out 64-byte aligned buffers padded to a multiple of 64 bytes.
  auto buffer = arrow::AllocateBuffer(length * 2).ValueOrDie();
  std::uint8_t* out = buffer->mutable_data();
  for (const BFloat16 v : values) {
    *out++ = static_cast<std::uint8_t>(v.bits & 0xFF);
    *out++ = static_cast<std::uint8_t>(v.bits >> 8);
  }
  auto data = arrow::ArrayData::Make(arrow::fixed_size_binary(2), length,
                                     {nullptr, std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                                     /*null_count=*/0);
  return std::make_shared<BFloat16Array>(data);
}

BFloat16 BFloat16Array::value(std::int64_t i) const {
  // GetValue already accounts for the array's offset, so i counts from the start of a slice.
  const std::uint8_t* bytes = GetValue(i);
  return BFloat16{static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8))};
}

namespace {

// The shortest text that reads back as the same float, with ".0" for whole numbers.
std::string float_debug(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char buf[64];
  // Nine significant digits are enough to restore any binary32, so the loop ends with an exact
  // text at the latest on its last pass.
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  std::string text = buf;
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string BFloat16Array::debug_string() const {
  std::string out = "BFloat16Array\n[\n";
  const std::int64_t n = length();
  auto element = [&](std::int64_t i) {
    if (IsNull(i)) {
      out += "  null,\n";
    } else {
      out += "  " + float_debug(value(i).to_f32()) + ",\n";
    }
  };
  for (std::int64_t i = 0; i < std::min<std::int64_t>(n, 10); ++i) element(i);
  // Up to 20 elements are printed in full. For 25, the loops print 0 to 9 and 15 to 24, and this
  // line reports the 5 between; starting the last loop at 10 or later prevents repeats.
  if (n > 20) out += "  ..." + std::to_string(n - 20) + " elements...,\n";
  for (std::int64_t i = std::max<std::int64_t>(10, n - 10); i < n; ++i) element(i);
  out += "]";
  return out;
}

// Counts whole buffers, so an array that views part of a shared buffer still reports its full
// capacity.
std::int64_t BFloat16Array::buffer_memory_size() const {
  std::int64_t size = 0;
  for (const auto& buffer : data()->buffers) {
    if (buffer != nullptr) size += buffer->capacity();
  }
  return size;
}

}  // namespace vrell_arrow::bfloat16
