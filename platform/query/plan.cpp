/*
 * Renders plan trees as text, appending each node's line to one shared string before descending
 * into its children.
 */
#include "platform/query/plan.hpp"

namespace platform::query {

namespace {

void display_into(const ExecutionPlan& plan, DisplayFormat format, int indent, std::string& out) {
  // Two blanks per level: a grandchild of the root has indent 2 and starts after four blanks.
  out += std::string(static_cast<std::size_t>(indent) * 2, ' ');
  out += plan.display(format);
  out += "\n";
  for (const auto& child : plan.children()) display_into(*child, format, indent + 1, out);
}

}  // namespace

std::string display_tree(const ExecutionPlan& plan, DisplayFormat format) {
  std::string out;
  display_into(plan, format, 0, out);
  return out;
}

std::string debug_list(const std::vector<PlanPtr>& plans) {
  std::string out = "[";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (i > 0) out += ", ";
    out += plans[i]->debug();
  }
  return out + "]";
}

}  // namespace platform::query
