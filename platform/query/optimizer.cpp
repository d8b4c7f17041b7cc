/*
 * Passes a plan through the rules, stopping at the first error, and rewrites trees from the top
 * while sharing subtrees that did not change.
 */
#include "platform/query/optimizer.hpp"

namespace platform::query {

Result<PlanPtr> PhysicalOptimizer::optimize(PlanPtr plan, const ConfigOptions& config) const {
  for (const auto& rule : rules_) {
    ZORV_ASSIGN_OR_RETURN(plan, rule->optimize(std::move(plan), config));
  }
  return plan;
}

Result<PlanPtr> transform_down(const PlanPtr& plan, const Rewrite& f) {
  ZORV_ASSIGN_OR_RETURN(auto replacement, f(plan));
  PlanPtr node = replacement ? std::move(*replacement) : plan;
  std::vector<PlanPtr> children = node->children();
  bool changed = false;
  for (auto& child : children) {
    ZORV_ASSIGN_OR_RETURN(auto rewritten, transform_down(child, f));
    // Compares pointers, not contents: a newly built child counts as changed even if it equals the
    // old one.
    if (rewritten != child) {
      child = std::move(rewritten);
      changed = true;
    }
  }
  if (!changed) return node;
  return node->with_new_children(std::move(children));
}

}  // namespace platform::query
