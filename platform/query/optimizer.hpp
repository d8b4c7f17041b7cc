#pragma once
// The physical optimiser: an ordered list of rules, each rewriting a whole plan, and the
// top-down walk that rules use.
//
// transform_down(plan, f): f is offered each node once, before its children. When f replaces a
// node, the replacement is not offered again; the walk continues into the replacement's
// children. A node any of whose children changed is rebuilt with with_new_children.
//
// Thread-safety: rules are immutable and may be used from several threads at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/plan.hpp"

namespace platform::query {

/// Options of an optimiser run (none are read by the engine's rules yet).
struct ConfigOptions {};

class PhysicalOptimizerRule {
 public:
  virtual ~PhysicalOptimizerRule() = default;
  [[nodiscard]] virtual Result<PlanPtr> optimize(PlanPtr plan,
                                                 const ConfigOptions& config) const = 0;
  virtual std::string name() const = 0;
  /// Whether the rule keeps the plan's schema.
  virtual bool schema_check() const = 0;
};

using RulePtr = std::shared_ptr<const PhysicalOptimizerRule>;

class PhysicalOptimizer {
 public:
  explicit PhysicalOptimizer(std::vector<RulePtr> rules) : rules_(std::move(rules)) {}
  const std::vector<RulePtr>& rules() const { return rules_; }
  /// Applies every rule in order, each to the previous rule's result.
  [[nodiscard]] Result<PlanPtr> optimize(PlanPtr plan, const ConfigOptions& config = {}) const;

 private:
  std::vector<RulePtr> rules_;
};

/// A node's replacement, or nothing to keep it.
using Rewrite = std::function<Result<std::optional<PlanPtr>>(const PlanPtr&)>;

[[nodiscard]] Result<PlanPtr> transform_down(const PlanPtr& plan, const Rewrite& f);

}  // namespace platform::query
