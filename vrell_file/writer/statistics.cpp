/*
 * Reduces the arrays of one field to a single row holding a null count, a minimum and a maximum.
 * collect_statistics picks a reducer from the first array's type, and the reducers cast every
 * array to that type, so all arrays passed together must share it. Dictionary arrays come back
 * through collect_statistics with their value arrays. Without a usable value, number and boolean
 * reducers report the widest range, while the byte reducers report null bounds. Nothing is kept
 * between calls.
 */
#include "vrell_file/writer/statistics.hpp"

#include <arrow/array/builder_base.h>
#include <arrow/builder.h>
#include <arrow/type_traits.h>
#include <arrow/util/decimal.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "platform/text/utf8.hpp"
#include "vrell_arrow/status.hpp"

namespace vrell_file::writer::statistics {

using vrell_core::Error;

namespace {

// Longest string or binary value, in bytes, that enters a bound whole. Raising a shortened maximum
// keeps its length, so bounds never exceed this size.
constexpr std::size_t kCutLimit = 64;

// Also serves dates, times, timestamps and durations, whose arrays store plain integers. For int8
// values [3, null, -5] the row has null count 1, minimum -5 and maximum 3.
template <typename ArrowType>
Result<StatisticsRow> integer_stats(const ArrayVec& arrays) {
  using C = typename ArrowType::c_type;
  using ArrayType = typename arrow::TypeTraits<ArrowType>::ArrayType;
  StatisticsRow row;
  C lo = std::numeric_limits<C>::max();
  C hi = std::numeric_limits<C>::min();
  bool seen = false;
  for (const auto& a : arrays) {
    row.null_count += a->null_count();
    // True for an empty array as well (0 == 0), so neither kind is scanned.
    if (a->null_count() == a->length()) continue;
    const auto& arr = static_cast<const ArrayType&>(*a);
    for (std::int64_t i = 0; i < arr.length(); ++i) {
      if (arr.IsNull(i)) continue;
      const C v = arr.Value(i);
      if (!seen || v < lo) lo = v;
      if (!seen || v > hi) hi = v;
      seen = true;
    }
  }
  // A flag is needed because lo and hi alone cannot tell an untouched start value from a real
  // extreme. With no value seen, the range opens to everything the type can hold, -128 to 127 for
  // int8.
  if (!seen) {
    lo = std::numeric_limits<C>::min();
    hi = std::numeric_limits<C>::max();
  }
  // Building the scalars from the column's type keeps what the C type lacks, such as a timestamp's
  // unit.
  const auto& type = arrays[0]->type();
  VRELL_ARROW_ASSIGN_OR_RETURN(row.min_value, arrow::MakeScalar(type, lo));
  VRELL_ARROW_ASSIGN_OR_RETURN(row.max_value, arrow::MakeScalar(type, hi));
  return row;
}

// Starts from an inverted range, so no separate flag is needed. NaN values leave no trace in the
// row: [1.0, NaN, 2.0] gives 1.0 to 2.0.
template <typename ArrowType>
Result<StatisticsRow> float_stats(const ArrayVec& arrays) {
  using C = typename ArrowType::c_type;
  using ArrayType = typename arrow::TypeTraits<ArrowType>::ArrayType;
  constexpr C kInf = std::numeric_limits<C>::infinity();
  StatisticsRow row;
  C lo = kInf;
  C hi = -kInf;
  for (const auto& a : arrays) {
    row.null_count += a->null_count();
    if (a->null_count() == a->length()) continue;
    const auto& arr = static_cast<const ArrayType&>(*a);
    for (std::int64_t i = 0; i < arr.length(); ++i) {
      if (arr.IsNull(i)) continue;
      const C v = arr.Value(i);
      if (lo > v) lo = v;  // false for NaN
      if (hi < v) hi = v;
    }
  }
  // The range is still inverted only if every value was null or NaN. A column holding just +inf
  // ends with lo and hi both +inf, so it is not mistaken for an empty one.
  if (lo == kInf && hi == -kInf) {
    lo = -kInf;
    hi = kInf;
  }
  // -0.0 and 0.0 compare equal, so whichever came first would otherwise decide the sign. The
  // minimum takes -0.0 and the maximum 0.0, which keeps both zeros inside the range under an
  // ordering that tells them apart.
  if (lo == C(0)) lo = -C(0);
  if (hi == C(0)) hi = C(0);
  const auto& type = arrays[0]->type();
  VRELL_ARROW_ASSIGN_OR_RETURN(row.min_value, arrow::MakeScalar(type, lo));
  VRELL_ARROW_ASSIGN_OR_RETURN(row.max_value, arrow::MakeScalar(type, hi));
  return row;
}

Result<StatisticsRow> boolean_stats(const ArrayVec& arrays) {
  StatisticsRow row;
  bool any_true = false;
  bool any_false = false;
  for (const auto& a : arrays) {
    row.null_count += a->null_count();
    // Once both values have been seen the scan can stop, but the loop goes on so that the null
    // counts of the remaining arrays are still added.
    if (a->null_count() == a->length() || (any_true && any_false)) continue;
    const auto& arr = static_cast<const arrow::BooleanArray&>(*a);
    for (std::int64_t i = 0; i < arr.length(); ++i) {
      if (arr.IsNull(i)) continue;
      (arr.Value(i) ? any_true : any_false) = true;
    }
  }
  // Only true gives true/true, only false gives false/false, and both give false/true. With no
  // value at all the result is also false/true, the widest range.
  const bool min = any_false || !any_true ? false : true;
  const bool max = any_true || !any_false;
  row.min_value = std::make_shared<arrow::BooleanScalar>(min);
  row.max_value = std::make_shared<arrow::BooleanScalar>(max);
  return row;
}

// Compares unscaled 128-bit integers, which orders decimals correctly only because the arrays
// share one scale. Without any value the bounds are the 128-bit sentinels, not the limits of the
// column's precision.
Result<StatisticsRow> decimal_stats(const ArrayVec& arrays) {
  StatisticsRow row;
  arrow::Decimal128 lo = arrow::BasicDecimal128::GetMaxSentinel();
  arrow::Decimal128 hi = arrow::BasicDecimal128::GetMinSentinel();
  bool seen = false;
  for (const auto& a : arrays) {
    row.null_count += a->null_count();
    if (a->null_count() == a->length()) continue;
    const auto& arr = static_cast<const arrow::Decimal128Array&>(*a);
    for (std::int64_t i = 0; i < arr.length(); ++i) {
      if (arr.IsNull(i)) continue;
      const arrow::Decimal128 v(arr.GetValue(i));
      if (!seen || v < lo) lo = v;
      if (!seen || v > hi) hi = v;
      seen = true;
    }
  }
  if (!seen) {
    lo = arrow::BasicDecimal128::GetMinSentinel();
    hi = arrow::BasicDecimal128::GetMaxSentinel();
  }
  const auto& type = arrays[0]->type();
  row.min_value = std::make_shared<arrow::Decimal128Scalar>(lo, type);
  row.max_value = std::make_shared<arrow::Decimal128Scalar>(hi, type);
  return row;
}

// Plain char may be signed, and then bytes from 0x80 up would sort below ASCII. With the casts,
// the lead byte 0xC3 sorts after 'z' (0x7A), as byte order requires.
bool less_bytes(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Adds one to the bytes as a big-endian number of fixed length: 01 FF carries to 02 00, which
// sorts above everything that starts with 01 FF. If all bytes are FF, or there are none, no such
// value exists and the result is empty.
std::optional<std::string> increment_binary(std::string bytes) {
  for (std::size_t i = bytes.size(); i-- > 0;) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b != 0xFF) {
      bytes[i] = static_cast<char>(b + 1);
      return bytes;
    }
    bytes[i] = 0;
  }
  return std::nullopt;
}

std::shared_ptr<arrow::Scalar> bytes_scalar(const std::shared_ptr<arrow::DataType>& type,
                                            const std::optional<std::string>& value) {
  // A missing bound comes from a page without values or from a maximum that could not be raised;
  // both become a typed null.
  if (!value) return arrow::MakeNullScalar(type);
  auto buffer = arrow::Buffer::FromString(*value);
  switch (type->id()) {
    case arrow::Type::STRING:
      return std::make_shared<arrow::StringScalar>(buffer);
    case arrow::Type::LARGE_STRING:
      return std::make_shared<arrow::LargeStringScalar>(buffer);
    case arrow::Type::BINARY:
      return std::make_shared<arrow::BinaryScalar>(buffer);
    default:
      return std::make_shared<arrow::LargeBinaryScalar>(buffer);
  }
}

// Keeps lo and hi as views into the arrays' buffers and copies them only at the end, so the scan
// allocates no string for values within kCutLimit.
template <typename ArrayType>
Result<StatisticsRow> bytes_stats(const ArrayVec& arrays, bool utf8) {
  StatisticsRow row;
  std::optional<std::string_view> lo;
  std::optional<std::string_view> hi;
  bool cut = false;
  std::string scratch_lo, scratch_hi;
  for (const auto& a : arrays) {
    row.null_count += a->null_count();
    if (a->null_count() == a->length()) continue;
    const auto& arr = static_cast<const ArrayType&>(*a);
    for (std::int64_t i = 0; i < arr.length(); ++i) {
      if (arr.IsNull(i)) continue;
      std::string_view v = arr.GetView(i);
      if (v.size() > kCutLimit) {
        cut = true;
        // Only the length of truncate_utf8's result is used. That way v still points into the
        // array and not into a temporary string that dies with this statement.
        v = utf8 ? v.substr(0, truncate_utf8(v, kCutLimit).value_or("").size())
                 : v.substr(0, kCutLimit);
      }
      if (!lo || less_bytes(v, *lo)) lo = v;
      if (!hi || less_bytes(*hi, v)) hi = v;
    }
  }
  const auto& type = arrays[0]->type();
  std::optional<std::string> min = lo ? std::optional<std::string>(std::string(*lo)) : std::nullopt;
  std::optional<std::string> max = hi ? std::optional<std::string>(std::string(*hi)) : std::nullopt;
  // A prefix sorts at or below the value it came from, so a shortened minimum still holds, but a
  // shortened maximum has to be raised. The flag covers the whole call: if any value was cut, the
  // maximum is raised even when it was itself short, for example from "b" to "c".
  if (max && cut) max = utf8 ? increment_utf8(std::move(*max)) : increment_binary(std::move(*max));
  row.min_value = bytes_scalar(type, min);
  row.max_value = bytes_scalar(type, max);
  return row;
}

// Takes the bounds from the dictionary's values without looking at the keys, so they can include
// entries that no row uses. The scalars have the value type, not the dictionary type.
Result<StatisticsRow> dictionary_stats(const ArrayVec& arrays) {
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*arrays[0]->type());
  if (!arrow::is_integer(dict_type.index_type()->id())) {
    return std::unexpected(Error::invalid_input(
        fmt::format("Unsupported dictionary key type: {}", dict_type.index_type()->ToString())));
  }
  ArrayVec values;
  for (const auto& a : arrays) {
    values.push_back(static_cast<const arrow::DictionaryArray&>(*a).dictionary());
  }
  return collect_statistics(values);
}

}  // namespace

std::optional<std::string> truncate_utf8(std::string_view text, std::size_t limit) {
  if (text.empty()) return std::nullopt;
  if (text.size() <= limit) return std::string(text);
  // The text is longer than limit here, so text[end] exists and is the first byte to be dropped.
  // With 63 ASCII bytes followed by a two-byte character and a limit of 64, byte 64 is a
  // continuation byte, so the cut moves back to 63 and drops the character whole.
  std::size_t end = limit;
  // Back up to a character boundary: a continuation byte never starts a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Tries larger values for the last byte, then for the one before it, until the text is valid UTF-8
// again. "az" becomes "a{"; "a" followed by 7F has no valid successor in its last byte and becomes
// "b" followed by 7F. The length never changes.
std::optional<std::string> increment_utf8(std::string text) {
  for (std::size_t i = text.size(); i-- > 0;) {
    const auto original = static_cast<unsigned char>(text[i]);
    for (unsigned v = original + 1u; v <= 0xFF; ++v) {
      text[i] = static_cast<char>(v);
      if (platform::text::is_valid_utf8(text)) return text;
    }
    // The byte has reached 0xFF by now and must be put back; otherwise the text would stay invalid
    // whatever the earlier bytes are set to.
    text[i] = static_cast<char>(original);
  }
  return std::nullopt;
}

Result<StatisticsRow> collect_statistics(const ArrayVec& arrays) {
  // The type is read from arrays[0], so an empty list has to be refused first. Arrays of length
  // zero are fine.
  if (arrays.empty()) {
    return std::unexpected(Error::invalid_input("No arrays to collect statistics from"));
  }
  switch (arrays[0]->type_id()) {
    case arrow::Type::BOOL:
      return boolean_stats(arrays);
    case arrow::Type::INT8:
      return integer_stats<arrow::Int8Type>(arrays);
    case arrow::Type::INT16:
      return integer_stats<arrow::Int16Type>(arrays);
    case arrow::Type::INT32:
      return integer_stats<arrow::Int32Type>(arrays);
    case arrow::Type::INT64:
      return integer_stats<arrow::Int64Type>(arrays);
    case arrow::Type::UINT8:
      return integer_stats<arrow::UInt8Type>(arrays);
    case arrow::Type::UINT16:
      return integer_stats<arrow::UInt16Type>(arrays);
    case arrow::Type::UINT32:
      return integer_stats<arrow::UInt32Type>(arrays);
    case arrow::Type::UINT64:
      return integer_stats<arrow::UInt64Type>(arrays);
    case arrow::Type::DATE32:
      return integer_stats<arrow::Date32Type>(arrays);
    case arrow::Type::DATE64:
      return integer_stats<arrow::Date64Type>(arrays);
    case arrow::Type::TIMESTAMP:
      return integer_stats<arrow::TimestampType>(arrays);
    case arrow::Type::TIME32:
      return integer_stats<arrow::Time32Type>(arrays);
    case arrow::Type::TIME64:
      return integer_stats<arrow::Time64Type>(arrays);
    case arrow::Type::DURATION:
      return integer_stats<arrow::DurationType>(arrays);
    case arrow::Type::FLOAT:
      return float_stats<arrow::FloatType>(arrays);
    case arrow::Type::DOUBLE:
      return float_stats<arrow::DoubleType>(arrays);
    case arrow::Type::DECIMAL128:
      return decimal_stats(arrays);
    case arrow::Type::STRING:
      return bytes_stats<arrow::StringArray>(arrays, true);
    case arrow::Type::LARGE_STRING:
      return bytes_stats<arrow::LargeStringArray>(arrays, true);
    case arrow::Type::BINARY:
      return bytes_stats<arrow::BinaryArray>(arrays, false);
    case arrow::Type::LARGE_BINARY:
      return bytes_stats<arrow::LargeBinaryArray>(arrays, false);
    case arrow::Type::DICTIONARY:
      return dictionary_stats(arrays);
    default:
      return std::unexpected(Error::not_supported(
          fmt::format("no page statistics for type {}", arrays[0]->type()->ToString())));
  }
}

// Narrower than what collect_statistics accepts: timestamps, times, durations and dictionaries
// yield false here although a reducer exists for them. A new type therefore has to be considered
// in both switches.
bool has_statistics(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::DECIMAL128:
      return true;
    default:
      return false;
  }
}

}  // namespace vrell_file::writer::statistics
