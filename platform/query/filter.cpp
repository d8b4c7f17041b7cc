/*
 * Drives the predicate at two moments: its result type is checked when the plan node is built, and
 * its values are computed when a consumer pulls from a stream. The stream fetches one input batch
 * at a time, hands it to filter_batch and passes errors on as items. Nothing is read from the
 * input until the first pull.
 */
#include "platform/query/filter.hpp"

#include <arrow/compute/api_vector.h>
#include <fmt/format.h>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

namespace cp = arrow::compute;

Result<PlanPtr> FilterExec::make(PhysicalExpr predicate, PlanPtr input) {
  const auto type = predicate.type();
  // The null type is let through because a predicate that is a bare null is legal and simply keeps
  // no row.
  if (type->id() != arrow::Type::BOOL && type->id() != arrow::Type::NA) {
    return std::unexpected(Error::plan(
        fmt::format("Filter predicate must return boolean values, not {}", type_name(*type))));
  }
  return std::make_shared<FilterExec>(std::move(predicate), std::move(input));
}

Result<BatchPtr> filter_batch(const PhysicalExpr& predicate, const BatchPtr& batch) {
  ZORV_ASSIGN_OR_RETURN(auto mask, predicate.evaluate(*batch));
  if (mask.is_scalar()) {
    const auto& s = *mask.scalar();
    // The type test comes before the cast, since a null-typed scalar is not a BooleanScalar. The
    // zero-row slice keeps the batch's schema.
    const bool keep = s.is_valid && s.type->id() == arrow::Type::BOOL &&
                      static_cast<const arrow::BooleanScalar&>(s).value;
    return keep ? batch : batch->Slice(0, 0);
  }
  // The default options drop rows whose mask value is null.
  QUERY_ARROW_ASSIGN_OR_RETURN(auto out, cp::Filter(batch, mask, cp::FilterOptions::Defaults()));
  return out.record_batch();
}

Result<PlanPtr> FilterExec::with_new_children(std::vector<PlanPtr> children) const {
  // The count is checked before children[0] is touched.
  ZORV_TRY(internal::check_children(children, 1, name()));
  return make(predicate_, std::move(children[0]));
}

Result<BoxedStream> FilterExec::execute(std::size_t partition,
                                        std::shared_ptr<TaskContext> context) const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->execute(partition, std::move(context)));
  auto source = std::shared_ptr<RecordBatchStream>(std::move(input));
  return make_stream(schema(),
                     [source, predicate = predicate_]() -> std::optional<Result<BatchPtr>> {
                       // Loops past emptied batches: if three batches keep 0, 0 and 5 rows, one
                       // pull returns the third.
                       while (auto item = source->next()) {
                         if (!item->has_value()) return item;
                         auto kept = filter_batch(predicate, **item);
                         if (!kept)
                           return Result<BatchPtr>(std::unexpected(std::move(kept).error()));
                         if ((*kept)->num_rows() > 0) return Result<BatchPtr>(std::move(*kept));
                       }
                       return std::nullopt;
                     });
}

Result<Statistics> FilterExec::statistics() const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->statistics());
  // Column statistics restart as unknown because dropping rows can change them.
  Statistics s = Statistics::unknown(*schema());
  s.num_rows = input.num_rows.to_inexact();
  return s;
}

std::string FilterExec::display(DisplayFormat) const {
  return "FilterExec: " + predicate_.to_string();
}

std::string FilterExec::debug() const {
  return fmt::format("FilterExec {{ predicate: {}, input: {} }}", predicate_.to_string(),
                     input_->debug());
}

}  // namespace platform::query
