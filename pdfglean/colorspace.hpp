/*
 * Describes colour spaces as plain variants, so the active alternative is the kind and its struct
 * holds the parameters. A Separation nests an alternate space and a function by value, which is
 * why a copy shares nothing. Equality is defaulted throughout and compares the kind first, then
 * every field; a NaN among the numbers makes a value unequal even to its own copy.
 */
#pragma once
// Colour-space values of the interpreter's graphics state. Self-contained values (nothing is
// borrowed from the document); copying is deep.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pdfglean {

struct DeviceGray {
  bool operator==(const DeviceGray&) const = default;
};
struct DeviceRGB {
  bool operator==(const DeviceRGB&) const = default;
};
struct DeviceCMYK {
  bool operator==(const DeviceCMYK&) const = default;
};
struct PatternSpace {
  bool operator==(const PatternSpace&) const = default;
};

// An absent optional stays distinct from one given with a default value, also for equality. The
// matrix has no fixed length here, so check its size before indexing.
struct CalRGB {
  std::array<double, 3> white_point{};
  std::optional<std::array<double, 3>> black_point;
  std::optional<std::array<double, 3>> gamma;
  std::optional<std::vector<double>> matrix;
  bool operator==(const CalRGB&) const = default;
};

struct CalGray {
  std::array<double, 3> white_point{};
  std::optional<std::array<double, 3>> black_point;
  std::optional<double> gamma;
  bool operator==(const CalGray&) const = default;
};

struct Lab {
  std::array<double, 3> white_point{};
  std::optional<std::array<double, 3>> black_point;
  std::optional<std::array<double, 4>> range;
  bool operator==(const Lab&) const = default;
};

/// The decoded bytes of an ICC profile stream.
struct ICCBased {
  std::string profile;
  bool operator==(const ICCBased&) const = default;
};

/// FunctionType 0.
struct SampledFunction {
  // Nothing here ties the lengths of these lists, or of the sample bytes, to each other; code that
  // evaluates the function has to check them.
  std::vector<double> domain, range;
  std::vector<int64_t> size;
  int64_t bits_per_sample = 0;
  std::vector<double> encode, decode;
  std::string contents;
  bool operator==(const SampledFunction&) const = default;
};

/// FunctionType 2.
struct ExponentialFunction {
  std::optional<std::vector<double>> c0, c1;
  double n = 0;
  bool operator==(const ExponentialFunction&) const = default;
};

using Function = std::variant<SampledFunction, ExponentialFunction>;

using AlternateColorSpace =
    std::variant<DeviceGray, DeviceRGB, DeviceCMYK, CalRGB, CalGray, Lab, ICCBased>;

// The alternate space's type has neither Pattern nor Separation among its choices, so separations
// cannot nest.
struct Separation {
  std::string name;
  AlternateColorSpace alternate_space;
  Function tint_transform;
  bool operator==(const Separation&) const = default;
};

/// The kinds in order: DeviceGray, DeviceRGB, DeviceCMYK, Pattern, CalRGB, CalGray, Lab,
/// Separation, ICCBased.
using ColorSpace = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, PatternSpace, CalRGB, CalGray,
                                Lab, Separation, ICCBased>;

inline bool is_pattern(const ColorSpace& cs) { return std::holds_alternative<PatternSpace>(cs); }

}  // namespace pdfglean
