#pragma once
// The in-memory lookup of a B-tree index: an ordered map from page minimum to the pages that
// start there, read once from the page-lookup file ("page_lookup.vrell", one batch, one row per
// page: "min" and "max" of the indexed type, "null_count" and "page_idx" as UInt32, addressed by
// position) and only read afterwards.
//
// Besides one key per distinct page minimum the map holds the maximum of the last page as a key
// with no pages, so that a value above every page selects nothing.
//
// Page selection is a superset of the pages that can match: a lower bound v starts at the
// greatest key strictly below v (the page before may end with v), an upper bound u ends at u
// included. Pages are keyed by the total order of floats but searched with IEEE equality, so a
// float bound of -0.0 or +0.0 selects the pages of both zeros.
//
// Thread-safety: immutable after construction.

#include <arrow/record_batch.h>

#include <cstdint>
#include <map>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/scalar/btree_key.hpp"
#include "vrell_index/scalar/query.hpp"

namespace vrell_index::scalar::btree {

struct PageRecord {
  OrderableScalarValue max;
  std::uint32_t page_number;
};

class BTreeLookup {
 public:
  using Tree = std::map<OrderableScalarValue, std::vector<PageRecord>>;

  BTreeLookup(std::shared_ptr<arrow::DataType> value_type, Tree tree,
              std::vector<std::uint32_t> null_pages)
      : value_type_(std::move(value_type)),
        tree_(std::move(tree)),
        null_pages_(std::move(null_pages)) {}

  /// The lookup of a page-lookup batch. Errors: Internal "attempt to load btree index from empty
  /// stats batch" for a batch without rows; Index for fewer than four columns, "min" and "max"
  /// not of one orderable type, "null_count" or "page_idx" not UInt32, or a null in any of them.
  [[nodiscard]] static vrell_core::Result<BTreeLookup> from_batch(const arrow::RecordBatch& batch);

  /// The type of the indexed values (of "min").
  const std::shared_ptr<arrow::DataType>& value_type() const { return value_type_; }
  const Tree& tree() const { return tree_; }
  /// The pages with a null count above zero, in page order.
  const std::vector<std::uint32_t>& null_pages() const { return null_pages_; }

  /// The pages of every key from the lower bound's start to the upper bound, in key order and
  /// each key's pages in page order. Requires: bound values pass check_comparable.
  std::vector<std::uint32_t> pages_between(const Bound& lower, const Bound& upper) const;
  /// Every page of the tree in key order, adjacent repeats removed (for a trained index: 0, 1,
  /// 2, ...).
  std::vector<std::uint32_t> page_list() const;

 private:
  std::shared_ptr<arrow::DataType> value_type_;
  Tree tree_;
  std::vector<std::uint32_t> null_pages_;
};

/// The entry with the greatest key strictly less than `key`, or end().
BTreeLookup::Tree::const_iterator largest_node_less(const BTreeLookup::Tree& tree,
                                                    const OrderableScalarValue& key);

}  // namespace vrell_index::scalar::btree
