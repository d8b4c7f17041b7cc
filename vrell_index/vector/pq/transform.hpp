#pragma once
// `vrell_index::vector::pq::transform::PQTransformer`: the step of an IVF_PQ chain that replaces
// a vector column by its product-quantiser codes: the codes are appended as a new last column
// (fixed-size list of num_sub_vectors UInt8, not nullable) and the input column is dropped.
//
// Ownership: shares the quantiser. Thread-safety: immutable; any number of threads at once.

#include <memory>
#include <string>

#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_index/vector/transform.hpp"

namespace vrell_index::vector::pq::transform {

using vector::transform::BatchPtr;

/// The code column of index building.
inline constexpr const char* kPqCodeColumn = "__pq_code";

class PQTransformer final : public vector::transform::Transformer {
 public:
  PQTransformer(ProductQuantizerPtr quantizer, std::string input_column, std::string output_column);

  /// Errors: Index "PQ Transform: column <c> not found in batch"; Index "PQ Transform: column <c>
  /// is not a fixed size list, got <type>"; the quantiser's encoding errors unchanged; Arrow for
  /// the append or the drop.
  [[nodiscard]] vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;

  /// "PQTransformer(input=<input>, output=<output>)".
  std::string debug() const override;

  const ProductQuantizerPtr& quantizer() const { return quantizer_; }

 private:
  std::string input_column_;
  std::string output_column_;
  ProductQuantizerPtr quantizer_;
};

}  // namespace vrell_index::vector::pq::transform
