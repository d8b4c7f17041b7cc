#pragma once
// The catalogue's embedded migrations: the initial schema of thirteen tables, then the changes
// made to it since, each in a migration of its own.

#include <span>

#include "platform/sqlite/migrate.hpp"

namespace nollo {

/// The embedded migrations, by ascending version.
std::span<const platform::sqlite::Migration> migrations();

}  // namespace nollo
