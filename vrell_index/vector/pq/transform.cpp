/*
 * Encodes one vector column of a batch through the shared quantiser and builds a new batch with
 * the codes in its stead. transform finds and checks the column, encodes it, appends the result
 * and then drops the input, returning at the first step that fails. The batch passed in is left
 * unchanged.
 */
#include "vrell_index/vector/pq/transform.hpp"

#include <fmt/format.h>

#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_io/type_text.hpp"

namespace vrell_index::vector::pq::transform {

using vrell_core::Error;

PQTransformer::PQTransformer(ProductQuantizerPtr quantizer, std::string input_column,
                             std::string output_column)
    : input_column_(std::move(input_column)),
      output_column_(std::move(output_column)),
      quantizer_(std::move(quantizer)) {}

vrell_core::Result<BatchPtr> PQTransformer::transform(const arrow::RecordBatch& batch) const {
  const auto column = batch.GetColumnByName(input_column_);
  if (column == nullptr) {
    return std::unexpected(
        Error::index(fmt::format("PQ Transform: column {} not found in batch", input_column_)));
  }
  // Checked ahead of the quantiser so that the error can name the column, which the quantiser is
  // not told.
  if (column->type_id() != arrow::Type::FIXED_SIZE_LIST) {
    return std::unexpected(
        Error::index(fmt::format("PQ Transform: column {} is not a fixed size list, got {}",
                                 input_column_, vrell_io::type_text(*column->type()))));
  }
  VRELL_ASSIGN_OR_RETURN(auto codes, quantizer_->transform(*column));
  // The type comes from the encoded array, so the field follows whatever list size the quantiser
  // produces.
  auto field = arrow::field(output_column_, codes->type(), /*nullable=*/false);
  VRELL_ARROW_ASSIGN_OR_RETURN(auto appended, vrell_arrow::try_with_column(batch, field, codes));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, vrell_arrow::drop_column(*appended, input_column_));
  return out;
}

std::string PQTransformer::debug() const {
  return fmt::format("PQTransformer(input={}, output={})", input_column_, output_column_);
}

}  // namespace vrell_index::vector::pq::transform
