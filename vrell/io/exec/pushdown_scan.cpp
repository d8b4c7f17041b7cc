// The pushdown scan node: construction, display and the stream that prepares fragments ahead
// and delivers their batches in fragment order.

#include "vrell/io/exec/pushdown_scan.hpp"

#include <fmt/format.h>

#include <set>

#include "platform/query/task_window.hpp"
#include "vrell/io/exec/scan.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::pushdown_scan {

namespace pq = platform::query;
namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;

namespace {

// A fragment ready to be read: its scanner and one pruned filter per batch.
struct Prepared {
  std::shared_ptr<const FragmentScanner> scanner;
  // Indexed by batch number: scan() reads batch b under pruned[b], so the vector's length also
  // sets how many batches are considered.
  std::vector<pq::PhysicalExpr> pruned;
};
using Preparations = pq::TaskWindow<Prepared>;

// Yields one preparation task per fragment, in list order, then nullopt. The position lives in the
// mutable closure, so each call moves on by one: three fragments give tasks for 0, 1 and 2, and
// the fourth call ends the source.
Preparations::Source preparations(std::shared_ptr<const VrellPushdownScanExec> node) {
  return [node = std::move(node), i = std::size_t{0}]() mutable -> std::optional<Preparations::Task> {
    if (i == node->fragments()->size()) return std::nullopt;
    // The index advances when the task is created, not when it runs, so tasks that overlap still
    // work on different fragments. The fragment is captured by reference into the node's list; the
    // captured node is what keeps that reference valid until the task has run.
    return Preparations::Task([node, &fragment = (*node->fragments())[i++]]() -> pq::Result<Prepared> {
      ZORV_ASSIGN_OR_RETURN(auto scanner, FragmentScanner::open(fragment, *node));
      ZORV_ASSIGN_OR_RETURN(auto pruned, scanner->simplified_predicates());
      return Prepared{std::move(scanner), std::move(pruned)};
    });
  };
}

// The batches of the prepared fragments, one fragment after another.
class PushdownStream final : public pq::RecordBatchStream {
 public:
  // Members are initialised in declaration order, and this relies on it: executor_ takes its copy
  // before preparations_ moves the parameter away. Declaring preparations_ ahead of executor_
  // would leave executor_ with a moved-from pointer.
  PushdownStream(std::shared_ptr<const VrellPushdownScanExec> node,
                 std::shared_ptr<pq::Executor> executor)
      : schema_(node->schema()),
        executor_(executor),
        preparations_(std::move(executor), node->config().fragment_readahead,
                      pq::WindowOrder::kInOrder, preparations(node)) {
    preparations_.prime();
  }

  pq::SchemaPtr schema() const override { return schema_; }

  // Drains the current fragment before asking for the next prepared one. The loop matters because
  // a fragment may yield nothing, when all its batches are pruned or none has a match; it is then
  // passed over without the consumer seeing an early end.
  std::optional<pq::Result<pq::BatchPtr>> next() override {
    while (true) {
      if (current_) {
        // An item holding a read error is returned like a batch and current_ stays set, so the
        // following call asks the same fragment again.
        if (auto item = current_->next()) return item;
        current_.reset();
      }
      auto prepared = preparations_.next();
      if (!prepared) return std::nullopt;
      // current_ is null at this point, so after a failed preparation the next call turns to the
      // preparation window again instead of an old fragment stream.
      if (!prepared->has_value()) return pq::Result<pq::BatchPtr>(std::unexpected(prepared->error()));
      Prepared& p = **prepared;
      // The local scanner pointer goes away after this iteration. The scan takes its own shared
      // reference, so the reads it starts don't depend on this one.
      current_ = p.scanner->scan(std::move(p.pruned), executor_);
    }
  }

 private:
  pq::SchemaPtr schema_;
  std::shared_ptr<pq::Executor> executor_;
  Preparations preparations_;
  pq::BoxedStream current_;
};

// Walks the whole expression tree. The set removes repeats and sorts the names: "b > 1 AND a < b"
// gives a, b.
void collect_columns(const pq::Expr& e, std::set<std::string>& out) {
  if (const std::string* name = e.column()) out.insert(*name);
  for (const auto& child : pq::children(e)) collect_columns(child, out);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<dt::Node> items;
  for (const auto& n : names) items.push_back(dt::str(n));
  return dt::render(dt::list(std::move(items)), /*pretty=*/false);
}

}  // namespace

std::string ScanConfig::debug() const {
  const auto flag = [](bool b) { return dt::leaf(b ? "true" : "false"); };
  return dt::render(dt::record("ScanConfig",
                               {{"batch_readahead", dt::leaf(std::to_string(batch_readahead))},
                                {"fragment_readahead", dt::leaf(std::to_string(fragment_readahead))},
                                {"with_row_id", flag(with_row_id)},
                                {"make_deletions_null", flag(make_deletions_null)},
                                {"ordered_output", flag(ordered_output)}}),
                    /*pretty=*/false);
}

std::vector<std::string> top_level_columns(const pq::Expr& expr) {
  std::set<std::string> columns;
  collect_columns(expr, columns);
  return {columns.begin(), columns.end()};
}

pq::Result<std::shared_ptr<const VrellPushdownScanExec>> VrellPushdownScanExec::try_new(
    DatasetPtr dataset, FragmentsPtr fragments, SchemaPtr projection, pq::Expr predicate,
    ScanConfig config) {
  // Columns are collected and the error text is built while predicate and dataset are still owned
  // here; both are moved into the node only at the end. full is a reference into the dataset's
  // manifest, so it must not be used once the local pointer is given up.
  const std::vector<std::string> columns = top_level_columns(predicate);
  const Schema& full = dataset->manifest->schema;
  auto predicate_projection = full.project(columns);
  if (!predicate_projection) {
    const Error error = Error::invalid_input(fmt::format(
        "Filter predicate '{}' references columns {}, but some of them were not found in the "
        "dataset schema: {}\nInner error: {}",
        predicate.to_string(), quoted_list(columns), full.to_string(),
        predicate_projection.error().debug()));
    return std::unexpected(vrell_query::to_query_error(error));
  }
  // Deleted rows kept in the output can be told apart by their null "_rowid", so keeping them
  // without that column is refused. This check comes second: a predicate with unknown columns is
  // reported first, even if the configuration is invalid too.
  if (config.make_deletions_null && !config.with_row_id) {
    return std::unexpected(
        pq::Error::configuration("make_deletions_null is only valid if with_row_id is true"));
  }
  return std::make_shared<const VrellPushdownScanExec>(
      std::move(predicate), config, std::move(dataset), std::move(fragments),
      std::move(projection), std::make_shared<const Schema>(std::move(*predicate_projection)));
}

pq::SchemaPtr VrellPushdownScanExec::schema() const {
  return pushdown_schema(*projection_, config_.with_row_id);
}

pq::SchemaPtr pushdown_schema(const Schema& projection, bool with_row_id) {
  auto schema = projection.to_arrow();
  if (!with_row_id) return schema;
  // Must agree with the column order final_projection() produces, as this schema is what the
  // streams announce. A projection of [a, b] becomes [_rowid, a, b]; building from fields alone
  // leaves the schema metadata behind.
  arrow::FieldVector fields{vrell_core::row_id_field()};
  for (const auto& f : schema->fields()) fields.push_back(f);
  return arrow::schema(std::move(fields));
}

pq::Result<pq::PlanPtr> VrellPushdownScanExec::with_new_children(
    std::vector<pq::PlanPtr> children) const {
  if (!children.empty()) {
    return std::unexpected(
        pq::Error::internal("VrellPushdownScanExec cannot be assigned children"));
  }
  // The node is immutable, so handing back the same one is enough when there is nothing to
  // replace.
  return self();
}

// The partition number is ignored: the node reports a single partition, and one stream covers
// every fragment.
pq::Result<pq::BoxedStream> VrellPushdownScanExec::execute(
    std::size_t, std::shared_ptr<pq::TaskContext> context) const {
  // self() is this very node, which makes the unchecked cast valid. The stream shares ownership,
  // so it can outlive the plan it was started from.
  auto node = std::static_pointer_cast<const VrellPushdownScanExec>(self());
  return std::make_unique<PushdownStream>(std::move(node), context->executor());
}

std::string VrellPushdownScanExec::display(pq::DisplayFormat) const {
  std::string names;
  for (const auto& f : projection_->fields) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return fmt::format(
      "VrellPushdownScan: uri={}, projection=[{}], predicate={}, row_id={}, ordered={}",
      scan::data_uri(*dataset_), names, predicate_.to_string(), config_.with_row_id,
      config_.ordered_output);
}

std::string VrellPushdownScanExec::debug() const {
  std::vector<dt::Node> fragments;
  for (const Fragment& f : *fragments_) fragments.push_back(f.debug_node());
  return dt::render(dt::record("VrellPushdownScanExec",
                               {{"dataset", dt::leaf(dataset_->debug())},
                                {"fragments", dt::list(std::move(fragments))},
                                {"projection", dt::leaf(projection_->debug())},
                                {"predicate_projection", dt::leaf(predicate_projection_->debug())},
                                {"predicate", dt::leaf(predicate_.to_string())},
                                {"config", dt::leaf(config_.debug())}}),
                    /*pretty=*/false);
}

}  // namespace vrell::io::exec::pushdown_scan
