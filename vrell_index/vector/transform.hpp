#pragma once
// `vrell_index::vector::transform`: record-batch transforms of index building and their chains.
//
// A `Transformer` takes one record batch and returns a new one (a column added, replaced or
// dropped, or rows removed); it never changes the batch it is given, and the batch it returns
// shares the unchanged columns with the input. Transforms are immutable once built and held
// through `TransformerPtr`, so one object can sit in several chains and serve several threads at
// once. `transform` is a blocking call: the work runs on the calling thread, or fans out over the
// engine's pools with the caller taking part (vrell_core/utils/fan_out.hpp).
//
// A chain (`TransformChain`) applies its transforms in list order; the first error ends it and is
// returned unchanged, no later transform runs; an empty chain returns the batch unchanged.
//
// Errors: a transform's own checks are the Index kind; failures of Arrow operations the Arrow
// kind, carrying Arrow's text.
//
// Thread-safety: every transform here may be used from any number of threads at once.

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/result.hpp"

namespace vrell_index::vector::transform {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

class Transformer {
 public:
  virtual ~Transformer() = default;

  /// The transform's debug form, in struct notation.
  virtual std::string debug() const = 0;

  /// The transformed batch. Blocking; `batch` is only read.
  [[nodiscard]] virtual vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const = 0;
};

using TransformerPtr = std::shared_ptr<const Transformer>;
using TransformChain = std::vector<TransformerPtr>;

/// The batch after every transform of `chain`, in order. Errors: the first failing transform's.
[[nodiscard]] vrell_core::Result<BatchPtr> apply_chain(const TransformChain& chain,
                                                       const arrow::RecordBatch& batch);

/// `[a, b]` of the transforms' debug forms.
std::string debug(const TransformChain& chain);

/// A new batch object with the schema and the columns of `batch` (nothing is copied).
BatchPtr share(const arrow::RecordBatch& batch);

/// The rows of `batch` at the row numbers `rows`, in that order. Errors: Arrow (a row number
/// out of range).
[[nodiscard]] vrell_core::Result<BatchPtr> take_rows(const arrow::RecordBatch& batch,
                                                     std::vector<std::uint32_t> rows);

/// Scales every vector of a fixed-size-list column of 16-, 32- or 64-bit floats to unit L2 length
/// (vrell_linalg::kernels::normalize_fsl: the norm in the element's own precision, a zero vector
/// becomes NaN, null rows are normalised from their slots and come back valid). Without an
/// output column the normalised column replaces the input in place, under the batch's schema (so
/// a declared type other than the result's, for instance a child field that is not nullable, is
/// an Arrow error); with one it is appended as a new nullable column of that name.
///
/// Errors: Index "Normalize Transform: column <c> not found in RecordBatch"; Index "Normalize
/// Transform: column <c> is not a fixed size list: <type>"; Index "Normalize Transform: column <c>
/// has vectors of dimension 0"; Arrow "Schema error: Normalize only supports float array, got:
/// <type>"; Arrow for the replacement or the append.
class NormalizeTransformer final : public Transformer {
 public:
  NormalizeTransformer(std::string input_column, std::optional<std::string> output_column);

  std::string debug() const override;
  [[nodiscard]] vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;

 private:
  std::string input_column_;
  std::optional<std::string> output_column_;
};

/// Keeps the rows whose vector is valid and holds only finite values (16-bit values: not every
/// exponent bit set, mask 0x7C00), read from the column's value buffer; a list of any other
/// element type keeps no row. When every row survives the batch comes back unchanged, without a
/// take. Never part of a chain: the shuffler calls it directly.
///
/// Errors: Index "KeepFiniteVectors: column <c> not found in RecordBatch"; Index
/// "KeepFiniteVectors: column <c> is not a fixed size list: <type>"; Arrow for the take or a
/// child array shorter than its rows.
class KeepFiniteVectors final : public Transformer {
 public:
  explicit KeepFiniteVectors(std::string column);

  std::string debug() const override;
  [[nodiscard]] vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;

 private:
  std::string column_;
};

}  // namespace vrell_index::vector::transform
