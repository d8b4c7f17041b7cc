#pragma once
// The catalogue's embedded migrations: the initial schema of thirteen tables, then the content
// table's texts made unique per source instead of across the catalogue.

#include <span>

#include "platform/sqlite/migrate.hpp"

namespace nollo {

/// The embedded migrations, by ascending version.
std::span<const platform::sqlite::Migration> migrations();

}  // namespace nollo
