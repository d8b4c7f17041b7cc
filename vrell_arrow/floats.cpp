/*
 * Converts between 32-bit and 16-bit floats by bit manipulation and turns a Float32 query vector
 * into an array of a column's element type. The two scalar functions split a value into sign,
 * exponent and mantissa and reassemble it with the exponent bias moved between 127 and 15.
 * coerce_float_vector passes Float32 through, runs the shared convert loop for Float64 and
 * Float16, and collects BFloat16 values for their own array class.
 */
#include "vrell_arrow/floats.hpp"

#include <arrow/buffer.h>

#include <bit>
#include <vector>

#include "vrell_arrow/bfloat16.hpp"

namespace vrell_arrow::floats {

std::string_view to_string(FloatType type) {
  switch (type) {
    case FloatType::BFloat16:
      return "bfloat16";
    case FloatType::Float16:
      return "float16";
    case FloatType::Float32:
      return "float32";
    case FloatType::Float64:
      return "float64";
  }
  return "unknown";
}

arrow::Result<FloatType> float_type_from(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::HALF_FLOAT:
      return FloatType::Float16;
    case arrow::Type::FLOAT:
      return FloatType::Float32;
    case arrow::Type::DOUBLE:
      return FloatType::Float64;
    default:
      return arrow::Status::Invalid(type.ToString(), " is not a floating type");
  }
}

std::uint16_t f16_from_f32(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = x & 0x8000'0000u;
  const std::uint32_t exp = x & 0x7F80'0000u;
  const std::uint32_t man = x & 0x007F'FFFFu;
  const std::uint32_t half_sign = sign >> 16;

  if (exp == 0x7F80'0000u) {
    // Infinity, or NaN with the quiet bit set and the upper payload bits kept.
    const std::uint32_t nan_bit = man == 0 ? 0 : 0x0200u;
    return static_cast<std::uint16_t>(half_sign | 0x7C00u | nan_bit | (man >> 13));
  }
  // Swaps the binary32 bias 127 for the binary16 bias 15: 1.0f has exponent field 127 and gets 15,
  // hence 0x3C00.
  const int half_exp = static_cast<int>(exp >> 23) - 127 + 15;
  if (half_exp >= 0x1F) return static_cast<std::uint16_t>(half_sign | 0x7C00u);
  if (half_exp <= 0) {
    // Subnormal result, or a signed zero when even the round bit falls off.
    if (14 - half_exp > 24) return static_cast<std::uint16_t>(half_sign);
    // A subnormal half has no implied leading 1, so the hidden bit of the float is made explicit
    // before shifting.
    const std::uint32_t full = man | 0x0080'0000u;
    std::uint32_t half_man = full >> (14 - half_exp);
    const std::uint32_t round_bit = 1u << (13 - half_exp);
    // The mask 3 * round_bit - 1 covers the lowest kept bit and the bits below the round bit, so a
    // tie rounds up only when the kept value is odd. 2^-25 is a tie and gives 0; the next larger
    // float gives 1.
    if ((full & round_bit) != 0 && (full & (3 * round_bit - 1)) != 0) ++half_man;
    return static_cast<std::uint16_t>(half_sign | half_man);
  }
  const std::uint32_t bits = half_sign | (static_cast<std::uint32_t>(half_exp) << 10) | (man >> 13);
  constexpr std::uint32_t kRoundBit = 0x0000'1000u;
  // A carry out of the mantissa moves into the exponent, which rounds up to infinity correctly.
  if ((man & kRoundBit) != 0 && (man & (3 * kRoundBit - 1)) != 0) {
    // 65520.0f shows the carry: its truncated bits are 0x7BFF, the tie has an odd kept bit, and
    // adding 1 gives 0x7C00, infinity.
    return static_cast<std::uint16_t>(bits + 1);
  }
  return static_cast<std::uint16_t>(bits);
}

float f16_to_f32(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  std::uint32_t man = h & 0x03FFu;
  if (exp == 0x1F) return std::bit_cast<float>(sign | 0x7F80'0000u | (man << 13));
  // 112 is 127 - 15, the difference between the two exponent biases.
  if (exp != 0) return std::bit_cast<float>(sign | ((exp + 112) << 23) | (man << 13));
  if (man == 0) return std::bit_cast<float>(sign);
  // Subnormal: normalise the mantissa.
  int e = -1;
  // Shifts until the leading 1 reaches the hidden-bit position; e ends at the number of shifts
  // minus one. For h = 1 there are 10 shifts, e is 9 and the exponent field 103, which is 2^-24.
  // The loop ends because man is not zero here.
  do {
    ++e;
    man <<= 1;
  } while ((man & 0x0400u) == 0);
  return std::bit_cast<float>(sign | static_cast<std::uint32_t>(112 - e) << 23 |
                              ((man & 0x03FFu) << 13));
}

namespace {

template <typename Out, typename Convert>
arrow::Result<std::shared_ptr<arrow::Array>> convert(const arrow::FloatArray& input,
                                                     std::shared_ptr<arrow::DataType> type,
                                                     Convert&& convert_one) {
  const std::int64_t n = input.length();
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateBuffer(n * sizeof(Out)));
  auto* out = reinterpret_cast<Out*>(buffer->mutable_data());
  // raw_values() already includes the array's offset, so a sliced input is read from its first row
  // and the output starts at offset 0.
  const float* in = input.raw_values();
  for (std::int64_t i = 0; i < n; ++i) out[i] = convert_one(in[i]);
  auto data = arrow::ArrayData::Make(std::move(type), n,
                                     {nullptr, std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                                     /*null_count=*/0);
  return arrow::MakeArray(data);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> coerce_float_vector(
    const std::shared_ptr<arrow::FloatArray>& input, FloatType target) {
  switch (target) {
    case FloatType::Float32:
      // The same array comes back, so unlike the converted results it keeps its offset and
      // validity mask.
      return std::static_pointer_cast<arrow::Array>(input);
    case FloatType::Float64:
      return convert<double>(*input, arrow::float64(),
                             [](float v) { return static_cast<double>(v); });
    case FloatType::Float16:
      return convert<std::uint16_t>(*input, arrow::float16(), f16_from_f32);
    case FloatType::BFloat16: {
      std::vector<bfloat16::BFloat16> values;
      values.reserve(static_cast<std::size_t>(input->length()));
      const float* in = input->raw_values();
      for (std::int64_t i = 0; i < input->length(); ++i) {
        values.push_back(bfloat16::BFloat16::from_f32(in[i]));
      }
      return std::static_pointer_cast<arrow::Array>(bfloat16::BFloat16Array::from_values(values));
    }
  }
  // Reached only when target holds a value outside the enumerators.
  return arrow::Status::Invalid("unknown float type");
}

}  // namespace vrell_arrow::floats
