#pragma once
// Forward declarations of the Arrow extensions' types.

#include <cstdint>

namespace vrell_arrow::bfloat16 {
struct BFloat16;
class BFloat16Array;
}  // namespace vrell_arrow::bfloat16

namespace vrell_arrow::floats {
enum class FloatType : std::uint8_t;
}  // namespace vrell_arrow::floats
