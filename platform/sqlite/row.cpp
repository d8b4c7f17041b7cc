/*
 * Turns the current row of a SQLite statement into C++ values. Row::get finds the column by name
 * and calls one of the typed readers here, which check the stored class first and then copy the
 * value out. A wrong class becomes a kColumnDecode error built by mismatch, so SQLite's own silent
 * conversions are not used, apart from reading an INTEGER as a double.
 */
#include "platform/sqlite/row.hpp"

#include <sqlite3.h>

#include <limits>

#include <fmt/format.h>

namespace platform::sqlite {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::kInteger: return "INTEGER";
    case ColumnType::kFloat: return "FLOAT";
    case ColumnType::kText: return "TEXT";
    case ColumnType::kBlob: return "BLOB";
    case ColumnType::kNull: return "NULL";
  }
  return "UNKNOWN";
}

// Linear search, case-sensitive; when two columns share a name, the first one is returned.
std::optional<int> Row::find(std::string_view name) const {
  for (std::size_t i = 0; i < names_->size(); ++i) {
    if ((*names_)[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

// SQLite defines this result only before the value has been converted, which is why the readers
// ask for the type before they fetch anything.
ColumnType Row::type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::kInteger;
    case SQLITE_FLOAT: return ColumnType::kFloat;
    case SQLITE_TEXT: return ColumnType::kText;
    case SQLITE_BLOB: return ColumnType::kBlob;
    default: return ColumnType::kNull;
  }
}

Error Row::mismatch(int index, std::string_view column, std::string_view expected) const {
  ColumnType found = type(index);
  if (found == ColumnType::kNull) {
    return Error::column_decode(column, fmt::format("unexpected NULL, expected {}", expected));
  }
  return Error::column_decode(
      column, fmt::format("expected {}, found {}", expected, column_type_name(found)));
}

Result<std::int64_t> Row::int64_at(int index, std::string_view column) const {
  if (type(index) != ColumnType::kInteger) return std::unexpected(mismatch(index, column, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::int32_t> Row::int32_at(int index, std::string_view column) const {
  auto value = int64_at(index, column);
  if (!value) return std::unexpected(std::move(value).error());
  // The value is read at 64 bits and then checked, so 2147483648 gives an error instead of
  // wrapping to -2147483648.
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(Error::column_decode(
        column, fmt::format("integer {} is out of the 32-bit range", *value)));
  }
  return static_cast<std::int32_t>(*value);
}

Result<double> Row::double_at(int index, std::string_view column) const {
  ColumnType found = type(index);
  // Integers are accepted too: a stored 3 reads as 3.0.
  if (found != ColumnType::kFloat && found != ColumnType::kInteger) {
    return std::unexpected(mismatch(index, column, "FLOAT"));
  }
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Row::text_at(int index, std::string_view column) const {
  if (type(index) != ColumnType::kText) return std::unexpected(mismatch(index, column, "TEXT"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The byte count is taken after the text call, so it refers to the UTF-8 form, and it keeps text
  // after an embedded NUL.
  int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(size));
}

Result<Blob> Row::blob_at(int index, std::string_view column) const {
  if (type(index) != ColumnType::kBlob) return std::unexpected(mismatch(index, column, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  // SQLite returns a null pointer for a zero-length BLOB, which is a valid empty value here.
  if (data == nullptr) return Blob{};
  return Blob(data, data + size);
}

}  // namespace platform::sqlite
