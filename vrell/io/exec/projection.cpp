/*
 * Reshapes a stream of batches to one Arrow schema on a producer that a channel helper drives in
 * the background. Executing the node executes its input for the same partition, converts the
 * engine schema to Arrow once, and gives that one schema to both the producer and the stream that
 * announces it. Failures of the input and of the reshaping both leave as Execution errors whose
 * text comes from an Arrow error.
 */
#include "vrell/io/exec/projection.hpp"

#include <fmt/format.h>

#include "platform/query/channel.hpp"
#include "vrell_arrow/record_batch.hpp"

namespace vrell::io::exec::projection {

namespace pq = platform::query;

namespace {

class Projector final : public pq::ChannelProducer {
 public:
  Projector(pq::BoxedStream input, pq::SchemaPtr schema)
      : input_(std::move(input)), schema_(std::move(schema)) {}

  // The outer optional says whether the input goes on, the inner result whether this batch worked.
  // An empty optional is therefore the normal end, while a failure is still an item.
  std::optional<pq::Result<pq::BatchPtr>> produce() override {
    auto item = input_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) {
      // The input's error reaches the consumer inside an Arrow error, as external errors do.
      const pq::Error arrow =
          pq::Error::arrow(pq::Error::external(item->error().to_string()).to_string());
      return pq::Result<pq::BatchPtr>(std::unexpected(pq::Error::execution(arrow.to_string())));
    }
    // The three dereferences go through the optional, the result and the batch pointer; the checks
    // above make the first two valid.
    auto projected = vrell_arrow::project_by_schema(***item, *schema_);
    if (!projected.ok()) {
      const pq::Error arrow = pq::Error::arrow(projected.status().ToString());
      return pq::Result<pq::BatchPtr>(std::unexpected(pq::Error::execution(arrow.to_string())));
    }
    return pq::Result<pq::BatchPtr>(std::move(*projected));
  }

 private:
  pq::BoxedStream input_;
  pq::SchemaPtr schema_;
};

}  // namespace

pq::BoxedStream projection_stream(pq::BoxedStream input,
                                  const vrell_core::datatypes::schema::Schema& project,
                                  std::shared_ptr<pq::Executor> executor) {
  pq::SchemaPtr schema = project.to_arrow();
  return pq::spawn_channel_stream({"Projection", 2, "vrell::io::exec::projection"}, schema,
                                  std::make_unique<Projector>(std::move(input), schema),
                                  std::move(executor));
}

pq::Result<pq::PlanPtr> ProjectionExec::with_new_children(std::vector<pq::PlanPtr> children) const {
  if (children.empty())
    return std::unexpected(pq::Error::internal("ProjectionExec needs one child"));
  return make(std::move(children[0]), project_);
}

pq::Result<pq::BoxedStream> ProjectionExec::execute(
    std::size_t partition, std::shared_ptr<pq::TaskContext> context) const {
  // The context is passed as a copy because its executor is still needed for the projection
  // stream.
  ZORV_ASSIGN_OR_RETURN(auto input, input_->execute(partition, context));
  return projection_stream(std::move(input), *project_, context->executor());
}

std::string ProjectionExec::display(pq::DisplayFormat) const {
  std::string names;
  for (const auto& f : project_->fields) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return fmt::format("Projection: fields=[{}]", names);
}

std::string ProjectionExec::debug() const {
  return fmt::format("ProjectionExec {{ input: {}, project: {} }}", input_->debug(),
                     project_->debug());
}

}  // namespace vrell::io::exec::projection
