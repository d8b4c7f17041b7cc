#pragma once
// `vrell_index::scalar::flat`: the flat page, one record batch of (value, row id) pairs that
// answers a ScalarQuery by evaluating it over every row with Arrow's kernels. It is the page form
// of the B-tree's page-data file.
//
// Page schema (no metadata): "values" (the indexed type), "row_ids" (UInt64, nullable but never
// null). "values" is declared as nullable as the indexed column: the data file reads a zero-length
// string back as null in a nullable column and as "" in a non-nullable one, so an index on a
// non-nullable text column must store its keys non-nullable to keep its "" keys. (Older indexes
// always declared "values" nullable.) Rows stand in the order training delivered them (ascending
// by value); remap drops rows and never reorders the rest.
//
// Search, by query: Equals compares with `equal`, IsNull is `is_null`, IsIn is `is_in` with SQL's
// null handling (a null in the list matches nothing), a range is one or two comparisons joined
// by the non-Kleene `and`; row ids are kept where the predicate is true (false and null drop).
// So a null value matches only IsNull, and a null query value matches nothing.
//
// Errors: search refuses a range without bounds (InvalidInput "Scalar range query received with
// no upper or lower bound"); a list value that does not fit the page's type is IO (the query
// engine's text); kernel failures are Arrow. update is NotSupported. train's type or length
// mismatches are Arrow.
//
// Thread-safety: pages and the shared schema are immutable; every operation builds arrays of its
// own and may run concurrently.

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "vrell_index/scalar.hpp"
#include "vrell_index/scalar/btree_traits.hpp"
#include "vrell_index/scalar/query.hpp"

namespace vrell_index::scalar::flat {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// The page schema for values of `value_type`, "values" declared `values_nullable`.
std::shared_ptr<arrow::Schema> page_schema(std::shared_ptr<arrow::DataType> value_type,
                                           bool values_nullable = true);

/// The page with its row ids mapped (see RowIdMapping): removed rows drop out with their values,
/// the rest keep their order; a page may become empty. Errors: Arrow (take, batch building).
/// Requires: `page` has the page schema.
[[nodiscard]] vrell_core::Result<BatchPtr> remap_batch(const BatchPtr& page,
                                                       const RowIdMapping& mapping);

/// The row ids of `page` that match `query`, in page order.
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::UInt64Array>> search_page(
    const arrow::RecordBatch& page, const ScalarQuery& query);

/// One loaded page. Create with std::make_shared (as_index needs shared ownership).
class FlatIndex final : public ScalarIndex {
 public:
  explicit FlatIndex(BatchPtr data) : data_(std::move(data)) {}

  const BatchPtr& data() const { return data_; }

  /// "FlatIndex { data: <the batch> }".
  std::string debug() const override;
  AnyRef as_any() const override { return AnyRef(*this); }
  /// {"num_values": <rows>}.
  vrell_core::Result<nlohmann::ordered_json> statistics() const override;
  /// The fragment ids (row id >> 32) of the page's rows.
  vrell_core::Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags() const override;
  vrell_core::Result<std::shared_ptr<arrow::UInt64Array>> search(
      const ScalarQuery& query) const override;
  /// Writes the remapped page as the only batch of "data.vrell" in `destination`; a file begun
  /// is left as it is after a failure.
  vrell_core::Result<void> remap(const RowIdMapping& mapping,
                                 const IndexStore& destination) const override;
  /// NotSupported: the B-tree rebuilds its pages itself.
  vrell_core::Result<void> update(vrell_io::stream::BoxedRecordBatchStream new_data,
                                  const IndexStore& destination) const override;

 private:
  BatchPtr data_;
};

/// The flat page as the B-tree's sub-index.
class FlatIndexMetadata final : public btree::BTreeSubIndex {
 public:
  /// `values_nullable`: whether the indexed column is nullable.
  explicit FlatIndexMetadata(std::shared_ptr<arrow::DataType> value_type,
                             bool values_nullable = true)
      : schema_(page_schema(std::move(value_type), values_nullable)) {}

  /// "FlatIndexMetadata { schema: <schema> }".
  std::string debug() const override;
  /// The chunk's first two columns under the page schema, shared, not copied. Errors: Arrow
  /// when a column's type differs from the schema's, the lengths differ or a column is missing.
  vrell_core::Result<BatchPtr> train(const BatchPtr& chunk) const override;
  /// A FlatIndex over the page; no check is made.
  vrell_core::Result<std::shared_ptr<ScalarIndex>> load_subindex(BatchPtr page) const override;
  /// The page itself.
  vrell_core::Result<BatchPtr> retrieve_data(BatchPtr page) const override { return page; }
  const std::shared_ptr<arrow::Schema>& schema() const override { return schema_; }
  vrell_core::Result<BatchPtr> remap_subindex(const BatchPtr& page,
                                              const RowIdMapping& mapping) const override {
    return remap_batch(page, mapping);
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
};

}  // namespace vrell_index::scalar::flat
