#pragma once
// Values passed between task-graph nodes: the tagged union DataValue and value maps (text key to
// value), which carry a run's inputs, each node's outputs and the run's shared values.
//
// Thread-safety: plain values; copy them to share.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nodrin/error.hpp"

namespace nodrin {

class DataValue;

/// Text key to value. Ordered, so copies and debug forms are deterministic.
using ValueMap = std::map<std::string, DataValue>;

/// An instant in UTC, to the nanosecond.
using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

/// The payload-less variant.
struct Null {
  bool operator==(const Null&) const = default;
};

/// The variants in declared order; the number of each is its index in DataValue::Payload.
enum class ValueKind : std::uint8_t {
  kFloat,
  kInteger,
  kString,
  kVecString,
  kVecInt,
  kVecFloat,
  kBool,
  kObject,
  kNull,
  kDateTime
};

class DataValue {
 public:
  using Payload =
      std::variant<double, std::int64_t, std::string, std::vector<std::string>,
                   std::vector<std::int64_t>, std::vector<double>, bool, ValueMap, Null, DateTime>;

  DataValue() : payload_(Null{}) {}
  DataValue(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: a value is its payload
  DataValue(const char* text) : payload_(std::string(text)) {}  // NOLINT

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }

  /// The payload when it holds a T, else null.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&payload_);
  }

  bool operator==(const DataValue& other) const { return payload_ == other.payload_; }

 private:
  Payload payload_;
};

/// The name of a variant as the graph file writes it ("Float", "Integer", ...).
std::string_view kind_name(ValueKind kind);

/// The variant named `name` (exact letter case), or absent.
std::optional<ValueKind> kind_from_name(std::string_view name);

/// A readable, deterministic form of a value for logs and test output.
std::string debug_string(const DataValue& value);

/// Parses an RFC 3339 date-time with its UTC offset ("1996-12-19T16:39:57-08:00") into UTC.
/// Fails for malformed text and instants outside the nanosecond range (years 1678 to 2261).
Result<DateTime> parse_rfc3339(std::string_view text);

/// Conversion from a value to a native type: from_value returns the native value when the value
/// holds the matching variant, else absent.
template <typename T>
struct Convertible;

template <>
struct Convertible<std::string> {
  /// The text of a String value; every other variant yields nothing.
  static std::optional<std::string> from_value(const DataValue& value) {
    if (const auto* text = value.get_if<std::string>()) return *text;
    return std::nullopt;
  }
};

void PrintTo(const DataValue& value, std::ostream* out);

}  // namespace nodrin
