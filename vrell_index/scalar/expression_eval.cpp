// Evaluation of an index expression into a row-id mask, in three-valued logic: every node answers
// the rows where it is true and, below a NOT, the rows where it is unknown. Without a NOT above
// it a node only needs its true rows, so the unknown rows (a second search per leaf) are computed
// only where a NOT will read them.
#include <span>

#include "platform/log/log.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/scalar/expression.hpp"

namespace vrell_index::scalar::expression {

using vrell_core::Result;
using vrell_core::utils::mask::RowIdMask;
using vrell_core::utils::mask::RowIdTreeMap;
namespace runtime = vrell_core::utils::runtime;

namespace {

struct Outcome {
  RowIdMask truth;
  std::optional<RowIdMask> unknown;  ///< present when asked for
};

RowIdMask nothing() { return RowIdMask::from_allowed(RowIdTreeMap()); }

RowIdMask mask_of(const arrow::UInt64Array& ids) {
  return RowIdMask::from_allowed(RowIdTreeMap::from_row_ids(
      std::span<const std::uint64_t>(ids.raw_values(), static_cast<std::size_t>(ids.length()))));
}

// Whether the leaf's query can be unknown on a row without being true: not for IS NULL, not for
// IS TRUE / IS FALSE, and not for an empty IN list (false for every row, nulls included).
bool can_be_unknown(const ScalarIndexExpr::Query& leaf) {
  if (leaf.never_unknown || leaf.query.as<ScalarQuery::IsNull>()) return false;
  const auto* in = leaf.query.as<ScalarQuery::IsIn>();
  return in == nullptr || !in->values.empty();
}

Result<RowIdMask> unknown_rows(const ScalarIndexExpr::Query& leaf, const ScalarIndex& index,
                               const RowIdMask& truth) {
  if (!can_be_unknown(leaf)) return nothing();
  // A comparison with a null is unknown wherever it is not true (an IN list with a null).
  if (leaf.query.holds_null()) return vrell_core::utils::mask::negate(truth);
  VRELL_ASSIGN_OR_RETURN(const auto nulls, index.search(ScalarQuery::is_null()));
  return mask_of(*nulls);
}

Result<Outcome> evaluate_node(const ScalarIndexExpr& e, const ScalarIndexLoader& loader,
                              bool need_unknown);

Result<Outcome> evaluate_query(const ScalarIndexExpr::Query& leaf, const ScalarIndexLoader& loader,
                               bool need_unknown) {
  VRELL_ASSIGN_OR_RETURN(const auto index, loader.load_index(leaf.column));
  VRELL_ASSIGN_OR_RETURN(const auto found, index->search(leaf.query));
  Outcome out{mask_of(*found), std::nullopt};
  if (need_unknown) {
    VRELL_ASSIGN_OR_RETURN(out.unknown, unknown_rows(leaf, *index, out.truth));
  }
  return out;
}

// Neither true nor unknown, that is false, is what NOT makes true; unknown stays unknown.
Result<Outcome> evaluate_not(const ScalarIndexExpr::Not& n, const ScalarIndexLoader& loader,
                             bool need_unknown) {
  VRELL_ASSIGN_OR_RETURN(Outcome child, evaluate_node(n.child, loader, /*need_unknown=*/true));
  VRELL_ASSIGN_OR_RETURN(RowIdMask true_or_unknown,
                         vrell_core::utils::mask::unite(child.truth, *child.unknown));
  VRELL_ASSIGN_OR_RETURN(RowIdMask truth,
                         vrell_core::utils::mask::negate(std::move(true_or_unknown)));
  Outcome out{std::move(truth), std::nullopt};
  if (need_unknown) out.unknown = std::move(child.unknown);
  return out;
}

// Both sides run to completion, concurrently, and the left side's error comes first.
Result<std::vector<Outcome>> evaluate_pair(const ScalarIndexExpr& left,
                                           const ScalarIndexExpr& right,
                                           const ScalarIndexLoader& loader, bool need_unknown) {
  const ScalarIndexExpr* sides[] = {&left, &right};
  std::optional<Result<Outcome>> results[2];
  auto ran = vrell_core::utils::fan_out::in_order(
      runtime::blocking_pool(), 2, 2, [&](std::size_t i) -> Result<void> {
        results[i].emplace(evaluate_node(*sides[i], loader, need_unknown));
        return {};
      });
  if (!ran) return std::unexpected(std::move(ran).error());
  std::vector<Outcome> out;
  for (auto& r : results) {
    if (!r->has_value()) return std::unexpected(std::move(*r).error());
    out.push_back(std::move(**r));
  }
  return out;
}

Result<Outcome> evaluate_and(const ScalarIndexExpr::And& n, const ScalarIndexLoader& loader,
                             bool need_unknown) {
  VRELL_ASSIGN_OR_RETURN(auto sides, evaluate_pair(n.left, n.right, loader, need_unknown));
  Outcome& l = sides[0];
  Outcome& r = sides[1];
  Outcome out{l.truth & r.truth, std::nullopt};
  if (need_unknown) {
    // Unknown: neither side false, and not both true.
    namespace m = vrell_core::utils::mask;
    VRELL_ASSIGN_OR_RETURN(RowIdMask l_not_false, m::unite(std::move(l.truth), *l.unknown));
    VRELL_ASSIGN_OR_RETURN(RowIdMask r_not_false, m::unite(std::move(r.truth), *r.unknown));
    VRELL_ASSIGN_OR_RETURN(RowIdMask not_true, m::negate(out.truth));
    out.unknown = std::move(l_not_false) & std::move(r_not_false) & std::move(not_true);
  }
  return out;
}

Result<Outcome> evaluate_or(const ScalarIndexExpr::Or& n, const ScalarIndexLoader& loader,
                            bool need_unknown) {
  VRELL_ASSIGN_OR_RETURN(auto sides, evaluate_pair(n.left, n.right, loader, need_unknown));
  Outcome& l = sides[0];
  Outcome& r = sides[1];
  namespace m = vrell_core::utils::mask;
  VRELL_ASSIGN_OR_RETURN(RowIdMask truth, m::unite(std::move(l.truth), std::move(r.truth)));
  Outcome out{std::move(truth), std::nullopt};
  if (need_unknown) {
    // Unknown: either side unknown, and neither true.
    VRELL_ASSIGN_OR_RETURN(RowIdMask either,
                           m::unite(std::move(*l.unknown), std::move(*r.unknown)));
    VRELL_ASSIGN_OR_RETURN(RowIdMask not_true, m::negate(out.truth));
    out.unknown = std::move(either) & std::move(not_true);
  }
  return out;
}

Result<Outcome> evaluate_node(const ScalarIndexExpr& e, const ScalarIndexLoader& loader,
                              bool need_unknown) {
  const platform::log::Span span(platform::log::Level::kDebug, "vrell_index::scalar::expression",
                                 "evaluate");
  if (const auto* n = e.as_not()) return evaluate_not(*n, loader, need_unknown);
  if (const auto* n = e.as_and()) return evaluate_and(*n, loader, need_unknown);
  if (const auto* n = e.as_or()) return evaluate_or(*n, loader, need_unknown);
  return evaluate_query(*e.as_query(), loader, need_unknown);
}

}  // namespace

Result<RowIdMask> ScalarIndexExpr::evaluate(const ScalarIndexLoader& loader) const {
  VRELL_ASSIGN_OR_RETURN(Outcome out, evaluate_node(*this, loader, /*need_unknown=*/false));
  return std::move(out.truth);
}

}  // namespace vrell_index::scalar::expression
