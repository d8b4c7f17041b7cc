#pragma once
// The engine's physical optimiser rules.
//
// CoalesceTake ("coalesce_take"): a take node whose input is itself a take node is rebuilt over
// the inner take's input, so one take fetches the columns of both (the rebuilt take is not
// offered again: three stacked takes become two). A rebuild error is returned. Any other node
// stays.
//
// SimplifyProjection ("simplify_projection"): removes a query-engine projection that changes
// nothing: it has one input whose schema equals the projection's output schema (the same
// object, or the same fields and metadata), and every expression i is a reference to input column
// i under that column's own name. Any other node stays. It rewrites with the top-down walk of
// platform/query/optimizer.hpp and keeps the plan's schema.
//
// Thread-safety: rules are immutable.

#include "platform/query/optimizer.hpp"

namespace vrell::io::exec::optimizer {

class CoalesceTake final : public platform::query::PhysicalOptimizerRule {
 public:
  platform::query::Result<platform::query::PlanPtr> optimize(
      platform::query::PlanPtr plan, const platform::query::ConfigOptions& config) const override;
  std::string name() const override { return "coalesce_take"; }
  bool schema_check() const override { return true; }
};

class SimplifyProjection final : public platform::query::PhysicalOptimizerRule {
 public:
  platform::query::Result<platform::query::PlanPtr> optimize(
      platform::query::PlanPtr plan, const platform::query::ConfigOptions& config) const override;
  std::string name() const override { return "simplify_projection"; }
  bool schema_check() const override { return true; }
};

}  // namespace vrell::io::exec::optimizer
