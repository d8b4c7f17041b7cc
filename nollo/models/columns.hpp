#pragma once
// Reading and writing the catalogue's date-time columns (package-private to nollo::models).

#include <optional>
#include <string>
#include <string_view>

#include "nollo/models/datetime.hpp"
#include "platform/sqlite/row.hpp"

namespace nollo::models::columns {

/// Strict: NULL is absent; TEXT must hold a stored date-time form; anything else is an error.
platform::sqlite::Result<std::optional<datetime::DateTime>> datetime_column(
    const platform::sqlite::Row& row, std::string_view column);

/// Lenient: absent when the column is missing, NULL, not text or not a date-time.
std::optional<datetime::DateTime> datetime_column_or_absent(const platform::sqlite::Row& row,
                                                            std::string_view column);

/// The stored text of an optional date-time (nullopt binds NULL).
std::optional<std::string> datetime_text(const std::optional<datetime::DateTime>& value);

}  // namespace nollo::models::columns
