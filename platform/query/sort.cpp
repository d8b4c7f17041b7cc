/*
 * Sorts the whole input into one output partition, optionally keeping only the first `fetch` rows.
 * The first pull on the output drains the input into a Sorter, which buffers batches under a
 * memory reservation and writes sorted runs to disk when the reservation cannot grow. Finishing
 * then streams either the sorted buffer or a merge of the runs. Sort keys travel as extra columns
 * behind the input's own, as described by the layout.
 */
#include "platform/query/sort.hpp"

#include <arrow/util/byte_size.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/query/nodes_internal.hpp"
#include "platform/query/sort_internal.hpp"

namespace platform::query {

namespace cp = arrow::compute;
using internal::SortLayout;
using internal::SpilledRun;

namespace {

// Buffers input batches within the memory reservation, spilling sorted runs when it is refused.
class Sorter {
 public:
  // The reservation is built from context_, the member, because the parameter has been moved from
  // by then; context_ must therefore stay declared before reservation_. Spilling is offered only
  // if the disk manager allows temporary files.
  Sorter(SortLayout layout, const Ordering& keys, std::optional<std::size_t> fetch,
         std::shared_ptr<TaskContext> context)
      : layout_(std::move(layout)),
        keys_(keys),
        fetch_(fetch),
        context_(std::move(context)),
        reservation_(context_->memory_pool(),
                     MemoryConsumer{"SortExec",
                                    context_->runtime_env()->disk_manager()->tmp_files_enabled()}) {
  }

  Result<void> insert(const BatchPtr& batch) {
    if (batch->num_rows() == 0) return {};
    ZORV_ASSIGN_OR_RETURN(auto augmented, internal::augment(layout_, keys_, batch));
    // Measured after the key columns are added, so their memory is reserved as well.
    const auto size = static_cast<std::size_t>(arrow::util::TotalBufferSize(*augmented));
    while (true) {
      auto grown = reservation_.try_grow(size);
      if (grown) break;
      // Without spilling, a refused reservation ends the sort with the pool's error.
      if (!reservation_.consumer().can_spill) return std::unexpected(std::move(grown).error());
      if (buffered_.empty()) {
        // A batch larger than the whole share becomes a run of its own.
        ZORV_ASSIGN_OR_RETURN(auto sorted, internal::sort_batches(layout_, {augmented}, fetch_));
        return spill(sorted);
      }
      // Spilling empties the buffer and frees its reservation, so the loop tries again; if that is
      // refused too, the buffer is now empty and the batch takes the branch above.
      ZORV_TRY(spill_buffer());
    }
    buffered_.push_back(std::move(augmented));
    buffered_rows_ += static_cast<std::size_t>(batch->num_rows());
    // Waiting for twice the fetch spreads the cost of sorting, as each cut then drops more than
    // `fetch` rows. The batch size is a floor: with fetch 10 and batches of 8192, cutting starts
    // above 8192 rows, not above 20.
    if (fetch_ && buffered_rows_ > std::max(2 * *fetch_, layout_.batch_size)) return cut_to_fetch();
    return {};
  }

  // Called once, after the last insert. Without runs, the buffer is sorted in memory; otherwise
  // what is still buffered becomes the last run, so that the merge reads from runs alone.
  Result<BoxedStream> finish() {
    if (runs_.empty()) {
      if (buffered_.empty()) return memory_stream(layout_.schema, std::vector<BatchPtr>{});
      ZORV_ASSIGN_OR_RETURN(auto sorted, internal::sort_batches(layout_, buffered_, fetch_));
      buffered_.clear();
      reservation_.free();
      return internal::sorted_stream(layout_, std::move(sorted));
    }
    if (!buffered_.empty()) {
      ZORV_TRY(spill_buffer());
    }
    return internal::merge_runs(layout_, std::move(runs_), fetch_);
  }

 private:
  Result<void> spill_buffer() {
    // Cutting each run to `fetch` loses nothing: a row among the first `fetch` overall is also
    // among the first `fetch` of its own run.
    ZORV_ASSIGN_OR_RETURN(auto sorted, internal::sort_batches(layout_, buffered_, fetch_));
    buffered_.clear();
    buffered_rows_ = 0;
    reservation_.free();
    return spill(sorted);
  }

  Result<void> spill(const BatchPtr& sorted) {
    ZORV_ASSIGN_OR_RETURN(
        auto run, internal::spill_run(layout_, *context_->runtime_env()->disk_manager(), sorted));
    runs_.push_back(std::move(run));
    return {};
  }

  // Keeps only the first `fetch` rows of the buffer.
  Result<void> cut_to_fetch() {
    ZORV_ASSIGN_OR_RETURN(auto top, internal::sort_batches(layout_, buffered_, fetch_));
    // The sorted rows replace the buffer as a single batch, which later inserts extend and a later
    // cut sorts again.
    buffered_ = {top};
    buffered_rows_ = static_cast<std::size_t>(top->num_rows());
    const auto size = static_cast<std::size_t>(arrow::util::TotalBufferSize(*top));
    // The guard keeps the unsigned subtraction from wrapping when the new batch is not smaller
    // than what is reserved.
    if (size < reservation_.size()) reservation_.shrink(reservation_.size() - size);
    return {};
  }

  SortLayout layout_;
  Ordering keys_;
  std::optional<std::size_t> fetch_;
  std::shared_ptr<TaskContext> context_;
  MemoryReservation reservation_;
  std::vector<BatchPtr> buffered_;
  std::size_t buffered_rows_ = 0;
  std::vector<SpilledRun> runs_;
};

SortLayout layout_of(const Ordering& keys, const SchemaPtr& schema, std::size_t batch_size) {
  SortLayout layout;
  layout.schema = schema;
  arrow::FieldVector fields = schema->fields();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    fields.push_back(arrow::field(fmt::format("__sort_key_{}", i), keys[i].expr.type()));
    const auto& o = keys[i].options;
    // Keys are referenced by position, so an input column that happens to share a generated name
    // causes no ambiguity. With three input fields and two keys, the keys are columns 3 and 4.
    layout.sort_keys.emplace_back(
        arrow::FieldRef(schema->num_fields() + static_cast<int>(i)),
        o.descending ? cp::SortOrder::Descending : cp::SortOrder::Ascending,
        o.nulls_first ? cp::NullPlacement::AtStart : cp::NullPlacement::AtEnd);
  }
  layout.augmented = arrow::schema(std::move(fields));
  layout.batch_size = batch_size;
  return layout;
}

}  // namespace

Result<PlanPtr> SortExec::make(Ordering keys, PlanPtr input, std::optional<std::size_t> fetch) {
  if (keys.empty()) return std::unexpected(Error::plan("SortExec needs at least one key"));
  for (const auto& k : keys) {
    // Keys were planned against a particular schema and are evaluated on input batches, so the two
    // must agree. This also makes with_new_children refuse a child with a different schema.
    if (!k.expr.schema()->Equals(*input->schema())) {
      return std::unexpected(
          Error::plan("Sort key " + k.expr.to_string() + " is not bound to the input schema"));
    }
  }
  return std::make_shared<SortExec>(std::move(keys), std::move(input), fetch);
}

Result<PlanPtr> SortExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 1, name()));
  return make(keys_, std::move(children[0]), fetch_);
}

Result<BoxedStream> SortExec::execute(std::size_t partition,
                                      std::shared_ptr<TaskContext> context) const {
  ZORV_TRY(internal::check_partition(partition, 1, name()));
  // Shared by the calls of one stream; output stays null until the input has been drained and
  // sorted.
  struct State {
    BoxedStream input;
    BoxedStream output;
    std::optional<Sorter> sorter;
    bool failed = false;
  };
  auto state = std::make_shared<State>();
  state->input = internal::concat_partitions(input_, context);
  state->sorter.emplace(layout_of(keys_, schema(), context->session_config().batch_size), keys_,
                        fetch_, context);
  return make_stream(schema(), [state]() -> std::optional<Result<BatchPtr>> {
    // After an error has been returned once, the stream ends instead of pulling the input again.
    if (state->failed) return std::nullopt;
    if (!state->output) {
      while (auto item = state->input->next()) {
        auto inserted = item->has_value() ? state->sorter->insert(**item)
                                          : Result<void>(std::unexpected(item->error()));
        if (!inserted) {
          state->failed = true;
          return Result<BatchPtr>(std::unexpected(std::move(inserted).error()));
        }
      }
      // The input is exhausted, so its stream is released before the final sort or merge starts.
      state->input.reset();
      auto output = state->sorter->finish();
      if (!output) {
        state->failed = true;
        return Result<BatchPtr>(std::unexpected(std::move(output).error()));
      }
      state->output = std::move(*output);
    }
    return state->output->next();
  });
}

Result<Statistics> SortExec::statistics() const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->statistics());
  Statistics s = Statistics::unknown(*schema());
  s.num_rows = input.num_rows;
  // The limit caps the estimate and keeps its kind: with fetch 10, Exact(100) becomes Exact(10)
  // and Exact(5) stays.
  if (fetch_ && !s.num_rows.is_absent()) s.num_rows.value = std::min(s.num_rows.value, *fetch_);
  return s;
}

std::string SortExec::display(DisplayFormat) const {
  std::string keys;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) keys += ", ";
    keys += keys_[i].to_string();
  }
  if (fetch_) return fmt::format("SortExec: TopK(fetch={}), expr=[{}]", *fetch_, keys);
  return fmt::format("SortExec: expr=[{}]", keys);
}

std::string SortExec::debug() const {
  return fmt::format("SortExec {{ {}, input: {} }}", display(DisplayFormat::kDefault),
                     input_->debug());
}

}  // namespace platform::query
