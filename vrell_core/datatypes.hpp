#pragma once
// Logical types: the short texts that the engine stores for its columns instead of Arrow type
// descriptions (data-file and manifest metadata hold them), with their conversion from and to
// Arrow data types; and the Dictionary record of a dictionary-encoded field.
//
// Grammar (written from an Arrow type; "read back" means to_arrow() gives the type again):
//   null bool int8..int64 uint8..uint64 halffloat float double date32:day date64:ms
//   binary large_binary string large_string
//   timestamp:<unit>:<tz or "-">   time32:<s|ms>   time64:<us|ns>   duration:<unit>
//   fixed_size_binary:<n>   fixed_size_list:<item>:<n>   fixed_size_list:vrell.bfloat16:<n>
//   dict:<value>:<key>:false   decimal:128:<p>:<s>   decimal:256:<p>:<s>
//   list list.struct large_list large_list.struct struct   (not read back here: the field model
//   rebuilds them from the field's children)
// where <unit> is s, ms, us or ns. Texts whose parts contain ":" (a time zone such as "+05:30",
// a dictionary of dates, a list of timestamps) are written but do not read back.
//
// Thread-safety: plain values.

#include <arrow/array.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vrell_core/result.hpp"

namespace vrell_core::datatypes {

/// The logical type of a field: one owned text. Making one tests nothing; the text is checked
/// when it is converted to an Arrow type.
class LogicalType {
 public:
  LogicalType() = default;
  explicit LogicalType(std::string text) : text_(std::move(text)) {}

  /// Writes an Arrow type. Errors: Schema "Unsupported data type: <type>" for types without a
  /// logical type (interval, union, map, run-end encoded, views, ...), also when nested.
  [[nodiscard]] static Result<LogicalType> from_arrow(const arrow::DataType& type);

  /// Reads the text back. Errors (Schema kind unless noted): "Unsupported logical type: <text>"
  /// (also for list, list.struct, large_list, large_list.struct and struct),
  /// "Unsupported timestamp type: <text>", "Unsupport dictionary type: <text>",
  /// "Unsupport decimal type: <text>", "Only Decimal128 and Decimal256 is supported. Found <w>",
  /// the integer parser's texts ("cannot parse integer from empty string", "invalid digit found
  /// in string", "number too large to fit in target type", "number too small to fit in target
  /// type"), and parse_timeunit's Arrow-kind error.
  [[nodiscard]] Result<std::shared_ptr<arrow::DataType>> to_arrow() const;

  const std::string& text() const { return text_; }
  /// The display form: the text exactly.
  const std::string& to_string() const { return text_; }
  /// `LogicalType("int32")`.
  std::string debug() const;

  bool is_list() const { return text_ == "list" || text_ == "list.struct"; }
  bool is_large_list() const { return text_ == "large_list" || text_ == "large_list.struct"; }
  bool is_struct() const { return text_ == "struct"; }

  bool operator==(const LogicalType&) const = default;

 private:
  std::string text_;
};

/// "s", "ms", "us", "ns" give Second, Millisecond, Microsecond, Nanosecond.
/// Errors: Arrow kind "Unsupported TimeUnit: <text>".
[[nodiscard]] Result<arrow::TimeUnit::type> parse_timeunit(std::string_view text);

/// The text of a time unit: "s", "ms", "us" or "ns".
std::string_view timeunit_text(arrow::TimeUnit::type unit);

/// The dictionary of a dictionary-encoded field. The data-file layer fills `offset` (file
/// position of the page holding the values) and `length` (number of values); both are 0 when
/// only the values are set. Copies share the value array.
struct Dictionary {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::shared_ptr<arrow::Array> values;

  /// Equal exactly when both hold values and the arrays are equal (type, length, validity,
  /// values); offset and length take no part. A record without values equals nothing, not even
  /// itself.
  bool operator==(const Dictionary& other) const;

  /// `Dictionary { offset: 0, length: 0, values: Some(...) }`.
  std::string debug() const;
};

}  // namespace vrell_core::datatypes
