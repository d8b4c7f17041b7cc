#pragma once
// One result row of a stepped statement, read column by column by name.
//
// A Row is a view: it is valid only until its statement is stepped again, reset or destroyed.
// Reading is strict through get<T>() (a NULL in a non-optional type, or a stored value of another
// storage class, is an error) and lenient through get_or_default<T>() (any problem yields T{}).
//
// Supported T: std::int64_t, std::int32_t (range-checked), bool (from INTEGER), double (from
// FLOAT or INTEGER), std::string (from TEXT), Blob (from BLOB), and std::optional of any of these
// (NULL reads as std::nullopt).
//
// Thread-safety: as its statement (one thread at a time).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sqlite/error.hpp"

struct sqlite3_stmt;

namespace platform::sqlite {

using Blob = std::vector<std::uint8_t>;

enum class ColumnType { kInteger, kFloat, kText, kBlob, kNull };

/// "INTEGER", "FLOAT", "TEXT", "BLOB" or "NULL".
std::string_view column_type_name(ColumnType type);

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
}  // namespace detail

class Row {
 public:
  /// Requires: `stmt` has a current row; `names` lists its columns and outlives the Row.
  Row(sqlite3_stmt* stmt, const std::vector<std::string>* names) : stmt_(stmt), names_(names) {}

  int column_count() const { return static_cast<int>(names_->size()); }
  /// The index of the column named `name` (exact match), or nullopt.
  std::optional<int> find(std::string_view name) const;
  ColumnType type(int index) const;

  /// Strict read of the column named `column`.
  /// Errors: kColumnNotFound, kColumnDecode (NULL in a non-optional T, other storage class,
  /// integer out of range).
  template <typename T>
  Result<T> get(std::string_view column) const {
    std::optional<int> index = find(column);
    if (!index) return std::unexpected(Error::column_not_found(column));
    if constexpr (detail::IsOptional<T>::value) {
      if (type(*index) == ColumnType::kNull) return T{};
      auto value = decode<typename detail::IsOptional<T>::Inner>(*index, column);
      if (!value) return std::unexpected(std::move(value).error());
      return T{std::move(*value)};
    } else {
      return decode<T>(*index, column);
    }
  }

  /// Lenient read: T{} when the column is missing, NULL or does not decode.
  template <typename T>
  T get_or_default(std::string_view column) const {
    auto value = get<T>(column);
    return value ? std::move(*value) : T{};
  }

 private:
  template <typename T>
  Result<T> decode(int index, std::string_view column) const {
    if constexpr (std::is_same_v<T, bool>) {
      auto value = int64_at(index, column);
      if (!value) return std::unexpected(std::move(value).error());
      return *value != 0;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return int64_at(index, column);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return int32_at(index, column);
    } else if constexpr (std::is_same_v<T, double>) {
      return double_at(index, column);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text_at(index, column);
    } else if constexpr (std::is_same_v<T, Blob>) {
      return blob_at(index, column);
    } else {
      static_assert(sizeof(T) == 0, "unsupported column type");
    }
  }

  Result<std::int64_t> int64_at(int index, std::string_view column) const;
  Result<std::int32_t> int32_at(int index, std::string_view column) const;
  Result<double> double_at(int index, std::string_view column) const;
  Result<std::string> text_at(int index, std::string_view column) const;
  Result<Blob> blob_at(int index, std::string_view column) const;
  Error mismatch(int index, std::string_view column, std::string_view expected) const;

  sqlite3_stmt* stmt_;
  const std::vector<std::string>* names_;
};

}  // namespace platform::sqlite
