#pragma once
// What the SQLite layer's tests share: readable names for tables of cases, the options for a
// database file in a temporary folder, and a fixture holding a connection to a fresh one.
// The pieces live in the including file's unnamed namespace, beside its cases, so that gtest
// finds PrintTo by argument-dependent lookup.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/sqlite/connection.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::sqlite {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using platform::testing::TempDir;

/// Options for the file `name` in `dir`, created on open when `create` holds.
inline ConnectOptions options_for(const TempDir& dir, bool create = true,
                                  const std::string& name = "test.db") {
  ConnectOptions options;
  options.path = (dir / name).string();
  options.create_if_missing = create;
  return options;
}

/// A connection to a new database file (named by the subclass) in its own temporary folder.
class DatabaseTest : public ::testing::Test {
 protected:
  explicit DatabaseTest(std::string file_name = "test.db") : file_name_(std::move(file_name)) {}

  void SetUp() override {
    auto opened = Connection::open(options_for(dir_, /*create=*/true, file_name_));
    ASSERT_OK(opened);
    connection_.emplace(std::move(*opened));
  }

  std::string file_name_;
  TempDir dir_;
  std::optional<Connection> connection_;
};

}  // namespace
}  // namespace platform::sqlite
