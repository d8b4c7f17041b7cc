/*
 * Keeps the row id field in a function-local static, so the returned reference outlives the call.
 */
#include "vrell_core/row_id.hpp"

namespace vrell_core {

const std::shared_ptr<arrow::Field>& row_id_field() {
  static const std::shared_ptr<arrow::Field> field =
      arrow::field(std::string(kRowIdColumn), arrow::uint64(), /*nullable=*/true);
  return field;
}

}  // namespace vrell_core
