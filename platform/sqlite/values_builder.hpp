#pragma once
// Builds multi-row statements of the form
//   <prefix>VALUES (?, ?, ...), (?, ?, ...), ...<suffix>
// with a fixed number of placeholders per row, and splits a batch of rows into statements that
// each stay within the connection's bound-parameter limit. The values themselves are always
// bound, never written into the text.
//
// Thread-safety: immutable after construction.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::sqlite {

class ValuesBuilder {
 public:
  /// Requires: columns > 0. `prefix` should end with a blank ("INSERT INTO t (a, b) ").
  ValuesBuilder(std::string_view prefix, std::size_t columns, std::string_view suffix = {});

  std::size_t columns() const { return columns_; }

  /// The statement text for `rows` rows (rows > 0).
  std::string sql(std::size_t rows) const;

  /// The most rows one statement may hold when a statement carries at most `variable_limit`
  /// parameters; at least 1.
  std::size_t max_rows(int variable_limit) const;

 private:
  std::string prefix_;
  std::string suffix_;
  std::size_t columns_;
  std::string group_;  // "(?, ?, ...)"
};

}  // namespace platform::sqlite
