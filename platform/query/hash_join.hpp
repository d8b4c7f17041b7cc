#pragma once
// HashJoinExec: an equi-join of two inputs on one or more pairs of key columns, full outer or
// inner. The left input (every partition) is collected into a hash table; the right input is
// streamed through it. Output columns: the left's, then the right's, all nullable; a row without
// a partner has nulls on the other side. Rows come in right-input order (each right row with its
// left partners in left-input order, or alone), then, for a full join, the left rows that never
// matched, in left-input order.
//
// Keys: equal when every key pair is equal. With null_equals_null off a null in any key column
// matches nothing (the SQL rule); with it on, nulls are equal to nulls. Key types: booleans,
// fixed-width types (integers, floats by their bits, dates, times, timestamps, decimals) and
// strings and binaries; others are refused when the node is made.
//
// Memory: the collected left side is reserved in the run's pool as an unspillable consumer
// "HashJoinInput"; this node does not spill, so a bounded pool that cannot hold the left side
// ends the stream with the pool's ResourcesExhausted error. One output partition.
// Display: "HashJoinExec: mode=CollectLeft, join_type=Full, on=[(a@0, a@0)]".
//
// Thread-safety: immutable; its streams run on the consumer's thread.

#include <string>
#include <utility>
#include <vector>

#include "platform/query/plan.hpp"

namespace platform::query {

enum class JoinType { kInner, kFull };

class HashJoinExec final : public ExecutionPlan {
 public:
  using On = std::vector<std::pair<std::string, std::string>>;  ///< (left column, right column)

  /// Errors: Plan when `on` is empty, names a column an input does not have, pairs columns of
  /// different types, or a key type is not supported.
  [[nodiscard]] static Result<PlanPtr> make(PlanPtr left, PlanPtr right, On on, JoinType type,
                                            bool null_equals_null);

  HashJoinExec(PlanPtr left, PlanPtr right, On on, std::vector<std::pair<int, int>> keys,
               JoinType type, bool null_equals_null, SchemaPtr schema)
      : left_(std::move(left)),
        right_(std::move(right)),
        on_(std::move(on)),
        keys_(std::move(keys)),
        type_(type),
        null_equals_null_(null_equals_null),
        schema_(std::move(schema)) {}

  const On& on() const { return on_; }
  JoinType join_type() const { return type_; }
  bool null_equals_null() const { return null_equals_null_; }

  std::string name() const override { return "HashJoinExec"; }
  SchemaPtr schema() const override { return schema_; }
  Partitioning output_partitioning() const override { return Partitioning::unknown(1); }
  std::vector<PlanPtr> children() const override { return {left_, right_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

 private:
  PlanPtr left_;
  PlanPtr right_;
  On on_;
  std::vector<std::pair<int, int>> keys_;  ///< column indices (left, right)
  JoinType type_;
  bool null_equals_null_;
  SchemaPtr schema_;
};

}  // namespace platform::query
