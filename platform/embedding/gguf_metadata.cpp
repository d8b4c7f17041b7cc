/*
 * Turns stored metadata into the type a caller asks for. Each typed look-up goes through find(),
 * reports an absent key and a mismatched type with different messages, and otherwise returns the
 * value. Numbers come back as copies, while strings and arrays are views into the metadata map and
 * must not outlive the entry they point to.
 */
#include "platform/embedding/gguf.hpp"

#include <limits>
#include <type_traits>

#include <fmt/format.h>

// Metadata values: conversions of scalars and the typed look-ups of a file's keys.

namespace platform::embedding {

std::optional<std::uint64_t> scalar_as_uint(const GgufScalar& scalar) {
  return std::visit(
      [](const auto& v) -> std::optional<std::uint64_t> {
        using T = std::decay_t<decltype(v)>;
        // The standard counts bool as an integral type, so it is excluded by name; otherwise a
        // true flag would read as the number 1.
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          if constexpr (std::is_signed_v<T>) {
            // The sign must be tested before the cast: an int8 of -1 would otherwise become
            // 18446744073709551615.
            if (v < 0) return std::nullopt;
          }
          return static_cast<std::uint64_t>(v);
        } else {
          return std::nullopt;
        }
      },
      scalar);
}

std::optional<std::int64_t> scalar_as_int(const GgufScalar& scalar) {
  return std::visit(
      [](const auto& v) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          if constexpr (std::is_same_v<T, std::uint64_t>) {
            // Of the integer alternatives, only uint64 can exceed int64. 9223372036854775807
            // passes; one more gives nullopt instead of wrapping to a negative number.
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              return std::nullopt;
            }
          }
          return static_cast<std::int64_t>(v);
        } else {
          return std::nullopt;
        }
      },
      scalar);
}

// Integers are not converted: a uint32 of 1 gives nullopt, not 1.0.
std::optional<double> scalar_as_float(const GgufScalar& scalar) {
  if (const float* f = std::get_if<float>(&scalar)) return *f;
  if (const double* d = std::get_if<double>(&scalar)) return *d;
  return std::nullopt;
}

const GgufValue* GgufFile::find(std::string_view key) const {
  // The map's std::less<> comparator lets a string_view be searched for without building a
  // std::string.
  auto it = metadata_.find(key);
  return it == metadata_.end() ? nullptr : &it->second;
}

namespace {

Error missing_key(std::string_view key) {
  return Error::invalid_model(fmt::format("missing metadata key '{}'", key));
}

Error wrong_type(std::string_view key, const GgufValue& value, std::string_view expected) {
  return Error::invalid_model(fmt::format("metadata key '{}' has type {}, expected {}", key,
                                          gguf_type_name(value.type), expected));
}

}  // namespace

Result<std::uint64_t> GgufFile::get_uint(std::string_view key) const {
  const GgufValue* value = find(key);
  if (value == nullptr) return std::unexpected(missing_key(key));
  std::optional<std::uint64_t> number;
  // For an array, `scalar` carries no meaning, and a default-constructed one holds a uint8 of 0,
  // which would pass as a valid number.
  if (value->type != GgufType::kArray) number = scalar_as_uint(value->scalar);
  // Negative values land here too: an int32 of -5 is reported as "has type int32, expected an
  // unsigned integer".
  if (!number) return std::unexpected(wrong_type(key, *value, "an unsigned integer"));
  return *number;
}

Result<double> GgufFile::get_float(std::string_view key) const {
  const GgufValue* value = find(key);
  if (value == nullptr) return std::unexpected(missing_key(key));
  std::optional<double> number;
  if (value->type != GgufType::kArray) number = scalar_as_float(value->scalar);
  if (!number) return std::unexpected(wrong_type(key, *value, "a floating-point number"));
  return *number;
}

Result<std::string_view> GgufFile::get_string(std::string_view key) const {
  const GgufValue* value = find(key);
  if (value == nullptr) return std::unexpected(missing_key(key));
  if (value->type != GgufType::kString) return std::unexpected(wrong_type(key, *value, "a string"));
  // Relies on `type` and the variant's alternative agreeing; std::get throws if they differ.
  return std::string_view(std::get<std::string>(value->scalar));
}

Result<std::span<const GgufScalar>> GgufFile::get_array(std::string_view key,
                                                        GgufType element_type) const {
  const GgufValue* value = find(key);
  if (value == nullptr) return std::unexpected(missing_key(key));
  // Element types must match exactly, so asking for int32 items rejects a uint32 array. An empty
  // array of the right type succeeds with an empty span.
  if (value->type != GgufType::kArray || value->element_type != element_type) {
    return std::unexpected(wrong_type(key, *value,
                                      fmt::format("an array of {}", gguf_type_name(element_type))));
  }
  return std::span<const GgufScalar>(value->items);
}

}  // namespace platform::embedding
