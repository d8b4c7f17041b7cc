#pragma once
// Page statistics: per page (one field in one file batch) the number of nulls and a lower and
// an upper bound of its values, and the collector that gathers them into one record batch with
// one row per file batch and one struct column {null_count, min_value, max_value} per field,
// named by the field id in decimal.
//
// String and binary bounds are cut to 64 bytes; a page whose values were cut gets a raised
// maximum so that it stays an upper bound (absent when it cannot be raised). Because such bounds
// can be absent, their min_value / max_value children are always nullable, so legal data never
// fails to be written for want of a bound.
//
// Thread-safety: collect_statistics and the UTF-8 helpers are pure; a collector belongs to one
// writer and is used by one thread at a time.

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/scalar.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/result.hpp"

namespace vrell_file::writer::statistics {

using vrell_core::Result;
using ArrayVec = std::vector<std::shared_ptr<arrow::Array>>;

/// The statistics of one page. A bound is a scalar of the column's exact type; an absent bound
/// is a null scalar of that type.
struct StatisticsRow {
  std::int64_t null_count = 0;
  std::shared_ptr<arrow::Scalar> min_value;
  std::shared_ptr<arrow::Scalar> max_value;
};

/// Statistics of the arrays of one page (all of one type). Errors: InvalidInput "No arrays to
/// collect statistics from"; InvalidInput "Unsupported dictionary key type: <type>";
/// NotSupported for a type without statistics rules.
[[nodiscard]] Result<StatisticsRow> collect_statistics(const ArrayVec& arrays);

/// The longest prefix of at most `limit` bytes ending at a character boundary; none for "".
std::optional<std::string> truncate_utf8(std::string_view text, std::size_t limit);
/// A valid UTF-8 text of the same length, greater in byte order, or none.
std::optional<std::string> increment_utf8(std::string text);

/// Whether a field of this type gets statistics (the 18 collector types).
bool has_statistics(const arrow::DataType& type);

/// The growing columns of one field.
class StatisticsBuilder {
 public:
  StatisticsBuilder(std::shared_ptr<arrow::DataType> type, bool nullable)
      : type_(std::move(type)), nullable_(nullable) {}
  void append(StatisticsRow row);
  std::size_t rows() const { return null_counts_.size(); }
  /// The struct column; the builder is left empty. Errors: Arrow.
  [[nodiscard]] Result<std::shared_ptr<arrow::Array>> finish();
  /// The struct type of the column.
  std::shared_ptr<arrow::DataType> struct_type() const;

 private:
  bool bounds_nullable() const;
  std::shared_ptr<arrow::DataType> type_;
  bool nullable_;
  std::vector<std::int64_t> null_counts_;
  std::vector<std::shared_ptr<arrow::Scalar>> mins_;
  std::vector<std::shared_ptr<arrow::Scalar>> maxes_;
};

class StatisticsCollector {
 public:
  /// A collector for the fields (and struct members, recursively) with statistics types; none
  /// when no field qualifies.
  static std::optional<StatisticsCollector> try_new(
      const std::vector<vrell_core::datatypes::Field>& fields);

  /// The builder of a field id, or null.
  StatisticsBuilder* get_builder(std::int32_t field_id);

  /// Rows appended so far to every builder (they are kept equal by the writer).
  std::size_t rows() const;

  /// The statistics batch, columns in ascending field id. Errors: Arrow "all columns in a
  /// record batch must have the same length" when the builders disagree; Arrow otherwise.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> finish();

 private:
  std::map<std::int32_t, StatisticsBuilder> builders_;
};

}  // namespace vrell_file::writer::statistics
