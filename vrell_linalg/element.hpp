#pragma once
// The float element types of vectors: the Arrow types HalfFloatType (IEEE binary16, stored as its
// 16 bits), FloatType (binary32) and DoubleType (binary64). Vector code is written once as a
// template over these three types; `Native<T>` is the stored value type.
//
// `ElementOps<T>` is the element type's own arithmetic, used where a result must stay in that
// type: for 16-bit values each operation is done in 32-bit precision and rounded back to 16 bits,
// which gives the correctly rounded 16-bit result. `Wide` is the type sums are accumulated in
// (k-means sums and means, norms): 32-bit for 16-bit values, whose own range and precision a sum
// of many values outgrows, the element type itself otherwise.
//
// Thread-safety: pure functions.

#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>

#include "vrell_arrow/floats.hpp"

namespace vrell_linalg {

template <typename T>
concept FloatArrowType = std::same_as<T, arrow::HalfFloatType> ||
    std::same_as<T, arrow::FloatType> || std::same_as<T, arrow::DoubleType>;

/// The stored value: std::uint16_t (binary16 bits), float or double.
template <FloatArrowType T>
using Native = typename T::c_type;

template <FloatArrowType T>
using FloatArray = arrow::NumericArray<T>;

/// float16, float32 or float64 (displayed "float16", ...).
template <FloatArrowType T>
constexpr vrell_arrow::floats::FloatType float_type_of() {
  if constexpr (std::same_as<T, arrow::HalfFloatType>) {
    return vrell_arrow::floats::FloatType::Float16;
  } else if constexpr (std::same_as<T, arrow::FloatType>) {
    return vrell_arrow::floats::FloatType::Float32;
  } else {
    return vrell_arrow::floats::FloatType::Float64;
  }
}

/// The Arrow data type of T.
template <FloatArrowType T>
std::shared_ptr<arrow::DataType> data_type_of() {
  return arrow::TypeTraits<T>::type_singleton();
}

template <FloatArrowType T>
struct ElementOps;

template <>
struct ElementOps<arrow::HalfFloatType> {
  using N = std::uint16_t;
  using Wide = float;
  static float widen(N v) { return vrell_arrow::floats::f16_to_f32(v); }
  static N narrow(float v) { return vrell_arrow::floats::f16_from_f32(v); }
  static N zero() { return 0; }
  static N add(N a, N b) { return narrow(widen(a) + widen(b)); }
  static N mul(N a, N b) { return narrow(widen(a) * widen(b)); }
  static N div(N a, N b) { return narrow(widen(a) / widen(b)); }
  static N sqrt(N a) { return narrow(std::sqrt(widen(a))); }
  /// The count as a 16-bit value, rounded through 32-bit.
  static N from_count(std::uint64_t n) { return narrow(static_cast<float>(n)); }
  static N quiet_nan() { return 0x7E00; }
  /// 1 + 2^-10.
  static N one_plus_epsilon() { return narrow(1.0f + 0x1p-10f); }
};

// 32- and 64-bit elements: the native arithmetic.
template <typename N>
struct NativeOps {
  using Wide = N;
  static N widen(N v) { return v; }
  static N narrow(N v) { return v; }
  static N zero() { return N(0); }
  static N add(N a, N b) { return a + b; }
  static N mul(N a, N b) { return a * b; }
  static N div(N a, N b) { return a / b; }
  static N sqrt(N a) { return std::sqrt(a); }
  static N from_count(std::uint64_t n) { return static_cast<N>(n); }
  static N quiet_nan() { return std::numeric_limits<N>::quiet_NaN(); }
  /// 1 + 2^-23 or 1 + 2^-52.
  static N one_plus_epsilon() { return N(1) + std::numeric_limits<N>::epsilon(); }
};

template <>
struct ElementOps<arrow::FloatType> : NativeOps<float> {};
template <>
struct ElementOps<arrow::DoubleType> : NativeOps<double> {};

/// Calls f(tag) with the FloatArrowType that `type` is (as a default-constructed value), or
/// returns `otherwise()` for any other type.
template <typename F, typename Otherwise>
auto visit_float_type(const arrow::DataType& type, F&& f, Otherwise&& otherwise) {
  switch (type.id()) {
    case arrow::Type::HALF_FLOAT:
      return f(arrow::HalfFloatType{});
    case arrow::Type::FLOAT:
      return f(arrow::FloatType{});
    case arrow::Type::DOUBLE:
      return f(arrow::DoubleType{});
    default:
      return otherwise();
  }
}

}  // namespace vrell_linalg
