// The scanner's node builders: the plan nodes of every scan plan, made from the scanner's read
// settings.

#include "platform/query/limit.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/io/exec/knn.hpp"
#include "vrell/io/exec/pushdown_scan.hpp"
#include "vrell/io/exec/scan.hpp"
#include "vrell/io/exec/take.hpp"
#include "vrell_query/error.hpp"

namespace vrell::dataset::scanner {

namespace pq = platform::query;
namespace exec = vrell::io::exec;

// Scans the scanner's own fragment list. Keeping the order would be wasted effort when a sort or a
// nearest-neighbour ranking follows, so it is asked for only if neither is set and the caller
// wants it.
PlanPtr Scanner::scan(bool with_row_id, bool with_make_deletions_null,
                      std::shared_ptr<const Schema> projection) const {
  const bool ordered = !ordering_ && !nearest_ && ordered_;
  return scan_fragments(with_row_id, with_make_deletions_null, std::move(projection),
                        scan_fragment_list(), ordered);
}

// Takes the fragments and the ordering from the caller, so the index routes can scan just the
// fragments their index lacks. Batch size and readahead still come from the scanner.
PlanPtr Scanner::scan_fragments(bool with_row_id, bool with_make_deletions_null,
                                std::shared_ptr<const Schema> projection,
                                std::shared_ptr<const std::vector<Fragment>> fragments,
                                bool ordered) const {
  exec::scan::ScanOptions options;
  options.dataset = dataset_;
  options.fragments = std::move(fragments);
  options.projection = std::move(projection);
  options.read_size = batch_size_;
  options.batch_readahead = batch_readahead_;
  options.fragment_readahead = fragment_readahead_;
  options.with_row_id = with_row_id;
  options.with_make_deletions_null = with_make_deletions_null;
  options.ordered_output = ordered;
  return exec::scan::VrellScanExec::make(std::move(options));
}

// The predicate moves into the node, which filters while it reads. The caller must therefore drop
// it from the filter plan, as plan_source does. The output columns are those of projection_, so
// the predicate's other columns need no later projection away.
Result<PlanPtr> Scanner::pushdown_scan(bool make_deletions_null, Expr predicate) const {
  exec::pushdown_scan::ScanConfig config;
  config.batch_readahead = batch_readahead_;
  config.fragment_readahead = fragment_readahead_;
  config.with_row_id = with_row_id_;
  config.make_deletions_null = make_deletions_null;
  config.ordered_output = ordered_;
  VRELL_QUERY_ASSIGN_OR_RETURN(
      auto node, exec::pushdown_scan::VrellPushdownScanExec::try_new(
                     dataset_, scan_fragment_list(), std::make_shared<const Schema>(projection_),
                     std::move(predicate), config));
  return PlanPtr(std::move(node));
}

// The query is a parameter, not read from nearest_, because knn_index passes a copy with another
// metric.
Result<PlanPtr> Scanner::flat_knn(PlanPtr input, const Query& query) const {
  VRELL_ASSIGN_OR_RETURN(auto node, exec::knn::KNNFlatExec::try_new(std::move(input), query));
  return PlanPtr(std::move(node));
}

// Extends the input with columns of the dataset for the rows it already holds, which lets a plan
// filter, sort and cut first and read wide columns afterwards. The schema is copied, so the node
// does not depend on the caller's lifetime.
Result<PlanPtr> Scanner::take(PlanPtr input, const Schema& columns,
                              std::size_t batch_readahead) const {
  VRELL_QUERY_ASSIGN_OR_RETURN(
      auto node,
      exec::take::TakeExec::try_new(dataset_, std::move(input),
                                    std::make_shared<const Schema>(columns), batch_readahead));
  return PlanPtr(std::move(node));
}

PlanPtr Scanner::limit_node(PlanPtr input) const {
  // A missing offset skips nothing. With offset 20 and limit 10 the node passes rows 20 to 29,
  // counted from 0. The casts need values that are not negative.
  const auto skip = static_cast<std::size_t>(offset_.value_or(0));
  std::optional<std::size_t> fetch;
  // Left empty, fetch means no upper bound, which is not the same as 0.
  if (limit_) fetch = static_cast<std::size_t>(*limit_);
  return pq::GlobalLimitExec::make(std::move(input), skip, fetch);
}

}  // namespace vrell::dataset::scanner
