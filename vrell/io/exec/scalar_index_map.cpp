// MapIndexExec: the target rows of join keys, looked up batch by batch in a column's scalar index.

#include <arrow/builder.h>
#include <fmt/format.h>

#include "vrell/io/exec/scalar_index.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::scalar_index {

namespace pq = platform::query;
using vrell_core::Error;
using vrell_core::Result;
using vrell_core::utils::mask::RowIdTreeMap;
using vrell_index::scalar::ScalarQuery;

namespace {

// What one stream carries between polls; the closure made in execute owns it through a shared
// pointer. That function fills it by position, so the order of the fields matters.
struct LookupState {
  DatasetPtr dataset;
  std::string column;
  pq::BoxedStream input;
  bool set_up = false;
  std::optional<RowIdTreeMap> deleted;
};

Result<void> set_up(LookupState& state) {
  VRELL_ASSIGN_OR_RETURN(auto entry, state.dataset->load_scalar_index_for_column(state.column));
  if (!entry) {
    return std::unexpected(Error::internal(
        fmt::format("IndexedLookupExec: column {} has no scalar index", state.column)));
  }
  // The bitmap limits the deletion map to the fragments of the index. Without it there is nothing
  // to build the map from, so setup fails rather than let deleted rows through.
  if (!entry->fragment_bitmap) {
    return std::unexpected(Error::internal("scalar indices should always have a fragment bitmap"));
  }
  VRELL_ASSIGN_OR_RETURN(state.deleted, deletion_mask(state.dataset, *entry->fragment_bitmap));
  return {};
}

// All keys of the batch go into a single is_in query, so a key repeated in the batch, as in 7, 7,
// 9, does not repeat its rows in the output. The batch must have at least one column; columns
// after the first are ignored.
pq::Result<pq::BatchPtr> map_batch(const LookupState& state, const arrow::RecordBatch& batch) {
  std::vector<std::shared_ptr<arrow::Scalar>> values;
  const auto& column = batch.column(0);
  values.reserve(static_cast<std::size_t>(column->length()));
  for (std::int64_t i = 0; i < column->length(); ++i) {
    auto scalar = column->GetScalar(i);
    if (!scalar.ok()) return std::unexpected(pq::from_status(scalar.status()));
    values.push_back(std::move(*scalar));
  }
  const auto expr = ScalarIndexExpr::query(state.column, ScalarQuery::is_in(std::move(values)));
  auto mask = expr.evaluate(DatasetIndexLoader(*state.dataset));
  if (!mask) return std::unexpected(vrell::dataset::read_failure(*state.dataset, std::move(mask).error()));
  // A mask without an allow list would select everything not blocked, which is no answer to a key
  // lookup.
  if (!mask->allow_list) {
    return std::unexpected(
        pq::Error::internal("IndexedLookupExec: row addresses didn't have an allow list"));
  }
  auto ids = mask->allow_list->row_ids();
  if (!ids) {
    return std::unexpected(
        pq::Error::external("IndexedLookupExec: row addresses didn't have an iterable allow list"));
  }
  arrow::UInt64Builder builder;
  for (const std::uint64_t id : *ids) {
    // The index can still name deleted rows, so they are dropped here; `deleted` holds no map when
    // there are none to drop.
    if (state.deleted && state.deleted->contains(id)) continue;
    if (auto st = builder.Append(id); !st.ok()) return std::unexpected(pq::from_status(st));
  }
  std::shared_ptr<arrow::Array> array;
  if (auto st = builder.Finish(&array); !st.ok()) return std::unexpected(pq::from_status(st));
  return arrow::RecordBatch::Make(index_lookup_schema(), array->length(), {array});
}

}  // namespace

pq::Result<pq::PlanPtr> MapIndexExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return std::unexpected(
      pq::Error::not_implemented("MapIndexExec does not support with_new_children"));
}

pq::Result<pq::BoxedStream> MapIndexExec::execute(std::size_t partition,
                                                  std::shared_ptr<pq::TaskContext> context) const {
  // Started before the stream is made, so an input that cannot start fails the call itself. The
  // partition passes straight through because this node reports its input's partitioning.
  auto input = input_->execute(partition, std::move(context));
  if (!input) return std::unexpected(std::move(input).error());
  auto state = std::make_shared<LookupState>(
      LookupState{dataset_, column_name_, std::move(*input), false, std::nullopt});
  return pq::make_stream(
      index_lookup_schema(), [state]() -> std::optional<pq::Result<pq::BatchPtr>> {
        if (!state->set_up) {
          // Set before the attempt, so a failed setup is not tried again: the input is dropped,
          // this poll gives the error, and the next one finds no input and ends the stream.
          state->set_up = true;
          if (auto ok = set_up(*state); !ok) {
            state->input.reset();
            return pq::Result<pq::BatchPtr>(
                std::unexpected(vrell::dataset::read_failure(*state->dataset, std::move(ok).error())));
          }
        }
        if (!state->input) return std::nullopt;
        auto item = state->input->next();
        if (!item) return std::nullopt;
        // An input error is passed on as an item without dropping the input, so a later poll asks
        // the input again.
        if (!*item) return pq::Result<pq::BatchPtr>(std::unexpected(std::move(*item).error()));
        return map_batch(*state, ***item);
      });
}

std::string MapIndexExec::display(pq::DisplayFormat) const { return "IndexedLookup"; }

std::string MapIndexExec::debug() const {
  return fmt::format("MapIndexExec {{ dataset: {}, column_name: \"{}\", input: {} }}",
                     dataset_->debug(), column_name_, input_->debug());
}

}  // namespace vrell::io::exec::scalar_index
