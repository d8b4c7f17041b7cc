/*
 * Rewrites physical plans with two rules that work alike: each walks the plan from the top and
 * offers every visited node to a callback. An empty optional keeps the node, a plan replaces it,
 * and an error ends the rewrite.
 */
#include "vrell/io/exec/optimizer.hpp"

#include "platform/query/projection.hpp"
#include "vrell/io/exec/take.hpp"

namespace vrell::io::exec::optimizer {

namespace pq = platform::query;

namespace {

bool same_schema(const arrow::Schema& a, const arrow::Schema& b) {
  if (&a == &b) return true;
  // Metadata counts too, so a projection that changes nothing but metadata is kept.
  return a.Equals(b, /*check_metadata=*/true);
}

// Whether the projection passes every input column through under its name, in order.
bool is_identity(const pq::ProjectionExec& projection) {
  const pq::SchemaPtr input = projection.input()->schema();
  if (!same_schema(*input, *projection.schema())) return false;
  const auto& exprs = projection.exprs();
  if (static_cast<int>(exprs.size()) != input->num_fields()) return false;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    const auto index = exprs[i].first.column_index();
    // Equal schemas are not enough: over two Int32 columns [a, b], a projection of b as "a" and a
    // as "b" has the same schema but swaps the data. Here i = 0 refers to column 1, so it is kept.
    // A computed expression has no column index and also fails.
    if (!index || *index != static_cast<int>(i)) return false;
    if (exprs[i].second != input->field(*index)->name()) return false;
  }
  return true;
}

}  // namespace

pq::Result<pq::PlanPtr> CoalesceTake::optimize(pq::PlanPtr plan, const pq::ConfigOptions&) const {
  return pq::transform_down(
      plan, [](const pq::PlanPtr& node) -> pq::Result<std::optional<pq::PlanPtr>> {
        const auto* outer = pq::as<take::TakeExec>(*node);
        if (!outer) return std::optional<pq::PlanPtr>();
        const auto* inner = pq::as<take::TakeExec>(*outer->input());
        if (!inner) return std::optional<pq::PlanPtr>();
        // For an outer take over an inner take over a scan, the outer one is rebuilt directly on
        // the scan and the inner one drops out.
        ZORV_ASSIGN_OR_RETURN(auto rebuilt, outer->with_new_children({inner->input()}));
        return std::optional<pq::PlanPtr>(std::move(rebuilt));
      });
}

pq::Result<pq::PlanPtr> SimplifyProjection::optimize(pq::PlanPtr plan,
                                                     const pq::ConfigOptions&) const {
  return pq::transform_down(
      plan, [](const pq::PlanPtr& node) -> pq::Result<std::optional<pq::PlanPtr>> {
        const auto* projection = pq::as<pq::ProjectionExec>(*node);
        if (!projection || projection->children().size() != 1 || !is_identity(*projection)) {
          return std::optional<pq::PlanPtr>();
        }
        return std::optional<pq::PlanPtr>(projection->input());
      });
}

}  // namespace vrell::io::exec::optimizer
