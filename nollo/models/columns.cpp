/*
 * Converts between the catalogue's date-time text and DateTime values. Of its two readers, one
 * reports unreadable text as an error and the other turns it into an absent value.
 */
#include "nollo/models/columns.hpp"

#include <fmt/format.h>

namespace nollo::models::columns {

platform::sqlite::Result<std::optional<datetime::DateTime>> datetime_column(
    const platform::sqlite::Row& row, std::string_view column) {
  auto text = row.get<std::optional<std::string>>(column);
  if (!text) return std::unexpected(std::move(text).error());
  // Two layers are unwrapped in turn: the outer one says whether the column could be read, the
  // inner one whether it was NULL.
  if (!*text) return std::optional<datetime::DateTime>();
  auto value = datetime::parse_sql_text(**text);
  if (!value) {
    return std::unexpected(platform::sqlite::Error::column_decode(
        column, fmt::format("\"{}\" is not a date-time", **text)));
  }
  return value;
}

std::optional<datetime::DateTime> datetime_column_or_absent(const platform::sqlite::Row& row,
                                                            std::string_view column) {
  auto text = row.get<std::string>(column);
  if (!text) return std::nullopt;
  return datetime::parse_sql_text(*text);
}

std::optional<std::string> datetime_text(const std::optional<datetime::DateTime>& value) {
  if (!value) return std::nullopt;
  return datetime::to_sql_text(*value);
}

}  // namespace nollo::models::columns
