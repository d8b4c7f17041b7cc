#pragma once
// The catalogue's embedded migrations (one: the initial schema of thirteen tables).

#include <span>

#include "platform/sqlite/migrate.hpp"

namespace nollo {

/// The embedded migrations, by ascending version.
std::span<const platform::sqlite::Migration> migrations();

}  // namespace nollo
