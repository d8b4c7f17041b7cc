/*
 * Widens the batches of an input plan with further dataset columns, looked up by the row ids the
 * batches carry. Planning splits the wanted columns into those the input already has and those
 * still to be read. Execution wraps the input in a source of fetch tasks, runs these in a bounded
 * window on the context's executor and passes the results on through a channel. An input error
 * takes the same path as a failed fetch, so it keeps its place behind earlier batches.
 */
#include "vrell/io/exec/take.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/query/channel.hpp"
#include "platform/query/task_window.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::take {

namespace pq = platform::query;
namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

constexpr const char* kTarget = "vrell::io::exec::take";
using Fetches = pq::TaskWindow<pq::BatchPtr>;

// The input and whether it has given an error (after which nothing more is pulled).
struct Input {
  pq::BoxedStream stream;
  bool stopped = false;
};

// The fetches of the input's batches, in input order; an input error is a fetch that fails.
Fetches::Source fetch_source(pq::BoxedStream stream, DatasetPtr dataset,
                             std::shared_ptr<const Schema> extra) {
  // The input sits behind a shared pointer, so the lambda can advance it without being mutable,
  // and copies of the lambda would share one stream and one stop flag.
  return [input = std::make_shared<Input>(Input{std::move(stream)}), dataset = std::move(dataset),
          extra = std::move(extra)]() -> std::optional<Fetches::Task> {
    if (input->stopped) return std::nullopt;
    auto item = input->stream->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) {
      // Set before the failing task is handed out, so the next call to the source ends it and does
      // not touch the failed stream again. The error itself is delivered only when the window
      // reaches this task, after the batches pulled before it.
      input->stopped = true;
      return Fetches::Task([error = vrell_query::from_query_error(item->error())]() {
        return pq::Result<pq::BatchPtr>(std::unexpected(vrell_query::to_query_error(error)));
      });
    }
    // Each task owns its batch and its own shares of the dataset and schema, so it does not depend
    // on the source lambda still being alive when it runs.
    return Fetches::Task([batch = std::move(**item), dataset, extra] {
      return vrell_query::to_query_result(take_batch(batch, *dataset, *extra));
    });
  };
}

class Fetcher final : public pq::ChannelProducer {
 public:
  explicit Fetcher(std::unique_ptr<Fetches> fetches) : fetches_(std::move(fetches)) {}
  std::optional<pq::Result<pq::BatchPtr>> produce() override { return fetches_->next(); }

 private:
  std::unique_ptr<Fetches> fetches_;
};

// Joins top-level names only; the children of a struct are not listed. Fields a and b give "a, b",
// and a schema without fields gives an empty string.
std::string column_names(const Schema& schema) {
  std::string names;
  for (const auto& f : schema.fields) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

}  // namespace

// Works out two schemas from the input's columns and the wanted ones. With input {_rowid, a} and
// extra {a, b}, the output is {_rowid, a, b} and the rest to be read is {b}.
pq::Result<std::shared_ptr<const TakeExec>> TakeExec::try_new(DatasetPtr dataset,
                                                              pq::PlanPtr input,
                                                              std::shared_ptr<const Schema> extra,
                                                              std::size_t batch_readahead) {
  const auto input_schema = input->schema();
  // Checked here so that a plan without row ids fails while it is built, not at its first batch.
  // Arrow's GetFieldIndex also gives -1 for a name that occurs more than once, so a duplicate
  // _rowid is refused too.
  if (input_schema->GetFieldIndex(std::string(vrell_core::kRowIdColumn)) < 0) {
    return std::unexpected(
        pq::Error::plan("TakeExec requires the input plan to have a column named '_rowid'"));
  }
  auto engine_input = vrell_query::to_query_result(Schema::from_arrow(*input_schema));
  if (!engine_input) return std::unexpected(std::move(engine_input).error());
  ZORV_ASSIGN_OR_RETURN(Schema output, vrell_query::to_query_result(engine_input->merge(*extra)));
  // Only this remainder is stored for the fetches, so columns the input delivers are not read
  // again. When it is empty, take_batch passes batches through unchanged.
  ZORV_ASSIGN_OR_RETURN(Schema rest, vrell_query::to_query_result(extra->exclude(*engine_input)));
  return std::make_shared<const TakeExec>(std::move(dataset),
                                          std::make_shared<const Schema>(std::move(rest)),
                                          std::move(input), std::move(output), batch_readahead);
}

pq::Result<pq::PlanPtr> TakeExec::with_new_children(std::vector<pq::PlanPtr> children) const {
  if (children.size() != 1) {
    return std::unexpected(pq::Error::internal("TakeExec wrong number of children"));
  }
  // The extra columns are derived anew from the output schema, not from extra_schema_, because the
  // new child may deliver fewer columns than the old one. With output {_rowid, a, b}, a child that
  // now gives only _rowid leads to {a, b} being fetched, even if the node read just b before.
  ZORV_ASSIGN_OR_RETURN(Schema extra, vrell_query::to_query_result(
                                          output_schema_.exclude(*children[0]->schema())));
  return try_new(dataset_, std::move(children[0]), std::make_shared<const Schema>(std::move(extra)),
                 batch_readahead_);
}

pq::Result<pq::BoxedStream> TakeExec::execute(std::size_t partition,
                                              std::shared_ptr<pq::TaskContext> context) const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->execute(partition, context));
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "Take::new");
  // Fetches may finish in any order but must leave in input order, since output_ordering() reports
  // the input's ordering as this node's own.
  auto fetches = std::make_unique<Fetches>(context->executor(), batch_readahead_,
                                           pq::WindowOrder::kInOrder,
                                           fetch_source(std::move(input), dataset_, extra_schema_));
  return pq::spawn_channel_stream({"Take", 4, kTarget}, output_schema_.to_arrow(),
                                  std::make_unique<Fetcher>(std::move(fetches)),
                                  context->executor());
}

std::string TakeExec::display(pq::DisplayFormat) const {
  return "Take: columns=" + dt::render(dt::str(column_names(output_schema_)), /*pretty=*/false);
}

std::string TakeExec::debug() const {
  return fmt::format(
      "TakeExec {{ dataset: {}, extra_schema: {}, input: {}, output_schema: {}, "
      "batch_readahead: {} }}",
      dataset_->debug(), extra_schema_->debug(), input_->debug(), output_schema_.debug(),
      batch_readahead_);
}

// Columns are joined by position, not by id: row i of the fetched batch must belong to row i of
// the input batch.
vrell_core::Result<RecordBatchPtr> take_batch(const RecordBatchPtr& batch,
                                              const vrell::dataset::Dataset& dataset,
                                              const Schema& extra_schema) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "take_batch");
  const auto column = batch->GetColumnByName(std::string(vrell_core::kRowIdColumn));
  if (!column) {
    return std::unexpected(Error::invalid_input("TakeExec: the input batch has no column _rowid"));
  }
  // This test is what makes the static_cast further down valid, as that cast checks nothing
  // itself.
  if (column->type_id() != arrow::Type::UINT64) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "TakeExec: the column _rowid holds {} values, but row ids are UInt64",
        column->type()->ToString())));
  }
  // Placed after the checks, so a batch with a missing or wrongly typed _rowid is an error even
  // when there is nothing to fetch.
  if (extra_schema.fields.empty()) return batch;
  const auto& ids = static_cast<const arrow::UInt64Array&>(*column);
  // The ids are passed as a view into the column's buffer, which the local shared pointer keeps
  // alive during the call. raw_values() already includes a slice's offset, so the view covers just
  // this batch's rows.
  VRELL_ASSIGN_OR_RETURN(auto fetched,
                         dataset.take_rows({ids.raw_values(), static_cast<std::size_t>(ids.length())},
                                           extra_schema));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto merged, vrell_arrow::merge(*batch, *fetched));
  return merged;
}

}  // namespace vrell::io::exec::take
