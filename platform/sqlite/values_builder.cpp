/*
 * Renders one row's placeholder group in the constructor and repeats it in sql(), while max_rows()
 * gives the row count to pass for a given parameter limit.
 */
#include "platform/sqlite/values_builder.hpp"

#include <cassert>

namespace platform::sqlite {

ValuesBuilder::ValuesBuilder(std::string_view prefix, std::size_t columns, std::string_view suffix)
    : prefix_(prefix), suffix_(suffix), columns_(columns) {
  assert(columns > 0);
  // This is the exact length: three columns give "(?, ?, ?)", nine characters.
  group_.reserve(columns * 3);
  group_.push_back('(');
  for (std::size_t i = 0; i < columns; ++i) group_.append(i == 0 ? "?" : ", ?");
  group_.push_back(')');
}

std::string ValuesBuilder::sql(std::size_t rows) const {
  assert(rows > 0);
  std::string text;
  text.reserve(prefix_.size() + 7 + rows * (group_.size() + 2) + suffix_.size());
  text += prefix_;
  text += "VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) text += ", ";
    text += group_;
  }
  text += suffix_;
  return text;
}

std::size_t ValuesBuilder::max_rows(int variable_limit) const {
  if (variable_limit <= 0) return 1;
  std::size_t rows = static_cast<std::size_t>(variable_limit) / columns_;
  // Ten parameters and three columns give 3 rows; a limit of two divides to 0, which sql() does
  // not accept.
  return rows == 0 ? 1 : rows;
}

}  // namespace platform::sqlite
