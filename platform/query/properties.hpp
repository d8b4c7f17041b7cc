#pragma once
// What plan nodes declare about their output: partitioning, ordering and statistics.
//
// Thread-safety: plain values.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/physical_expr.hpp"
#include "platform/query/scalar.hpp"

namespace platform::query {

struct Partitioning {
  enum class Kind { kRoundRobinBatch, kUnknown };
  Kind kind = Kind::kUnknown;
  std::size_t count = 1;

  static Partitioning round_robin(std::size_t n) { return {Kind::kRoundRobinBatch, n}; }
  static Partitioning unknown(std::size_t n) { return {Kind::kUnknown, n}; }
  std::size_t partition_count() const { return count; }
  /// "RoundRobinBatch(1)", "UnknownPartitioning(2)".
  std::string to_string() const;
  bool operator==(const Partitioning&) const = default;
};

struct SortOptions {
  bool descending = false;
  bool nulls_first = false;
};

struct PhysicalSortExpr {
  PhysicalExpr expr;
  SortOptions options;
  /// "<expr> ASC NULLS LAST", "<expr> DESC NULLS FIRST".
  std::string to_string() const;
};

using Ordering = std::vector<PhysicalSortExpr>;

/// A statistic known exactly, estimated, or unknown.
template <typename T>
struct Precision {
  enum class Kind { kAbsent, kExact, kInexact };
  Kind kind = Kind::kAbsent;
  T value{};

  static Precision exact(T v) { return {Kind::kExact, std::move(v)}; }
  static Precision inexact(T v) { return {Kind::kInexact, std::move(v)}; }
  static Precision absent() { return {}; }
  bool is_exact() const { return kind == Kind::kExact; }
  bool is_absent() const { return kind == Kind::kAbsent; }
  /// The same value, at most estimated.
  Precision to_inexact() const { return kind == Kind::kExact ? inexact(value) : *this; }
};

struct ColumnStatistics {
  Precision<std::size_t> null_count;
  Precision<ScalarPtr> max_value;
  Precision<ScalarPtr> min_value;
  Precision<std::size_t> distinct_count;
};

struct Statistics {
  Precision<std::size_t> num_rows;
  Precision<std::size_t> total_byte_size;
  std::vector<ColumnStatistics> column_statistics;

  /// Nothing known: every statistic absent, one column entry per field.
  static Statistics unknown(const arrow::Schema& schema);
  /// "Rows=Exact(3), Bytes=Absent, [(Col[0]: Null=Absent ...)]"-style text.
  std::string to_string() const;
};

/// "Exact(3)", "Inexact(3)", "Absent".
std::string to_string(const Precision<std::size_t>& p);

}  // namespace platform::query
