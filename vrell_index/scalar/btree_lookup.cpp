/*
 * Loads the page statistics into an ordered map and answers which pages a value range can touch.
 * The batch is checked as a whole first, because the casts and reads after that rely on its column
 * types and on the absence of nulls. Each row then files its page under its minimum, in row order.
 * A range query turns its bounds into two positions in that map and collects the page numbers
 * between them; the stored maxima play no part in it.
 */
#include "vrell_index/scalar/btree_lookup.hpp"

#include <arrow/array.h>
#include <fmt/format.h>

#include <cmath>

#include "vrell_arrow/status.hpp"

namespace vrell_index::scalar::btree {

using vrell_core::Error;
using vrell_core::Result;

namespace {

constexpr const char* kLookupColumns[] = {"min", "max", "null_count", "page_idx"};

Result<void> check_columns(const arrow::RecordBatch& batch) {
  if (batch.num_columns() < 4) {
    return std::unexpected(Error::index(
        fmt::format("page_lookup.vrell has {} columns: expected min, max, null_count and page_idx",
                    batch.num_columns())));
  }
  const auto& type = *batch.column(0)->type();
  if (!is_orderable(type) || !batch.column(1)->type()->Equals(type)) {
    return std::unexpected(Error::index(
        fmt::format("page_lookup.vrell: min and max must be of one orderable type, got {} and {}",
                    type.ToString(), batch.column(1)->type()->ToString())));
  }
  for (int c = 2; c < 4; ++c) {
    if (batch.column(c)->type_id() != arrow::Type::UINT32) {
      return std::unexpected(
          Error::index(fmt::format("page_lookup.vrell: {} must be UInt32, got {}",
                                   kLookupColumns[c], batch.column(c)->type()->ToString())));
    }
  }
  // Value() on the count and page columns ignores validity, so a null there would be read as a
  // number.
  for (int c = 0; c < 4; ++c) {
    if (batch.column(c)->null_count() > 0) {
      return std::unexpected(
          Error::index(fmt::format("page_lookup.vrell: {} holds a null", kLookupColumns[c])));
    }
  }
  return {};
}

Result<OrderableScalarValue> key_at(const arrow::Array& column, std::int64_t row) {
  auto scalar = column.GetScalar(row);
  if (!scalar.ok()) return std::unexpected(vrell_arrow::query_error_to_error(scalar.status()));
  return OrderableScalarValue(*std::move(scalar));
}

// A zero float bound stands for both zeros: the lower end takes -0.0, the upper +0.0.
ScalarPtr widen_zero(const ScalarPtr& value, bool lower) {
  if (!value->is_valid) return value;
  const double sign = lower ? -1.0 : 1.0;
  // The comparison holds for both signs. With keys -5.0 and -0.0, an unwidened lower bound of +0.0
  // would start at -0.0 and miss a -0.0 that ends the page at -5.0.
  if (value->type->id() == arrow::Type::FLOAT &&
      static_cast<const arrow::FloatScalar&>(*value).value == 0.0F) {
    return std::make_shared<arrow::FloatScalar>(std::copysign(0.0F, static_cast<float>(sign)));
  }
  if (value->type->id() == arrow::Type::DOUBLE &&
      static_cast<const arrow::DoubleScalar&>(*value).value == 0.0) {
    return std::make_shared<arrow::DoubleScalar>(std::copysign(0.0, sign));
  }
  return value;
}

}  // namespace

Result<BTreeLookup> BTreeLookup::from_batch(const arrow::RecordBatch& batch) {
  if (batch.num_rows() == 0) {
    return std::unexpected(Error::internal("attempt to load btree index from empty stats batch"));
  }
  VRELL_TRY(check_columns(batch));
  const auto& nulls = static_cast<const arrow::UInt32Array&>(*batch.column(2));
  const auto& pages = static_cast<const arrow::UInt32Array&>(*batch.column(3));
  Tree tree;
  std::vector<std::uint32_t> null_pages;
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    VRELL_ASSIGN_OR_RETURN(auto min, key_at(*batch.column(0), row));
    VRELL_ASSIGN_OR_RETURN(auto max, key_at(*batch.column(1), row));
    // Pages with equal minimums share a key: minimums 1, 5, 5 and a last maximum of 9 give 1:[0],
    // 5:[1, 2], 9:[].
    tree[std::move(min)].push_back(PageRecord{std::move(max), pages.Value(row)});
    if (nulls.Value(row) > 0) null_pages.push_back(pages.Value(row));
  }
  VRELL_ASSIGN_OR_RETURN(auto last_max, key_at(*batch.column(1), batch.num_rows() - 1));
  // Adds nothing when the key exists, so a last page holding just one distinct value keeps its
  // entry. Rows must ascend for the last maximum to be the greatest.
  tree.try_emplace(std::move(last_max));
  return BTreeLookup(batch.column(0)->type(), std::move(tree), std::move(null_pages));
}

BTreeLookup::Tree::const_iterator largest_node_less(const BTreeLookup::Tree& tree,
                                                    const OrderableScalarValue& key) {
  auto it = tree.lower_bound(key);  // first key >= key
  if (it == tree.begin()) return tree.end();
  return std::prev(it);
}

std::vector<std::uint32_t> BTreeLookup::pages_between(const Bound& lower,
                                                      const Bound& upper) const {
  auto start = tree_.begin();
  if (!lower.is_unbounded()) {
    const auto node = largest_node_less(tree_, OrderableScalarValue(widen_zero(lower.value, true)));
    if (node != tree_.end()) start = node;
  }
  auto end = tree_.end();
  if (!upper.is_unbounded()) {
    const OrderableScalarValue u(widen_zero(upper.value, false));
    // The loop below stops only on meeting `end`, which for such a bound could lie before `start`.
    if (start != tree_.end() && u < start->first) return {};
    // With keys 1:[0], 5:[1, 2], 9:[], the range 5 to 5 starts at 1 and ends before 9, giving
    // pages 0, 1, 2.
    end = tree_.upper_bound(u);
  }
  std::vector<std::uint32_t> out;
  for (auto it = start; it != end; ++it) {
    for (const PageRecord& page : it->second) out.push_back(page.page_number);
  }
  return out;
}

std::vector<std::uint32_t> BTreeLookup::page_list() const {
  std::vector<std::uint32_t> out;
  for (const auto& [key, pages] : tree_) {
    for (const PageRecord& page : pages) {
      if (out.empty() || out.back() != page.page_number) out.push_back(page.page_number);
    }
  }
  return out;
}

}  // namespace vrell_index::scalar::btree
