/*
 * Plans and runs a brute-force nearest-neighbour search in two stages. Building a node checks the
 * query column against the input's schema; executing it opens one input partition and moves that
 * stream into a FlatSearch producer. The channel helper pulls the producer until it reports the
 * end, which comes right after its first item. One schema object, computed per execution, is given
 * to both the stream and the producer, so the producer can put the search's columns into exactly
 * the order the stream has declared.
 */
#include "vrell/io/exec/knn.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/query/channel.hpp"
#include "vrell/dataset/scanner/result_stream.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_index/vector/flat.hpp"
#include "vrell_linalg/vectors.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::knn {

namespace pq = platform::query;
namespace dt = vrell_core::utils::debug_text;
using vrell_core::Error;

namespace {

constexpr const char* kTarget = "vrell::io::exec::knn";
constexpr const char* kDistance = "_distance";

// The one step of a search: the whole input through the flat search, then the end.
class FlatSearch final : public pq::ChannelProducer {
 public:
  FlatSearch(pq::BoxedStream input, Query query, pq::SchemaPtr schema)
      : input_(std::move(input)), query_(std::move(query)), schema_(std::move(schema)) {}

  // done_ is set before the search runs, so a failure also uses up the single item: the first call
  // gives a batch or an error, the second gives nullopt without touching input_ again.
  std::optional<pq::Result<pq::BatchPtr>> produce() override {
    if (done_) return std::nullopt;
    done_ = true;
    auto found = vrell_index::vector::flat::flat_search(input_, query_);
    if (!found) return failed(found.error());
    return in_declared_order(std::move(*found));
  }

 private:
  // The search puts "_distance" last; an input "_distance" keeps its declared place.
  pq::Result<pq::BatchPtr> in_declared_order(pq::BatchPtr found) const {
    const auto& names = schema_->fields();
    // The counts are compared first so that i is a valid index on both sides of the loop; a
    // mismatch leaves same false and the loop body never runs.
    bool same = found->num_columns() == static_cast<int>(names.size());
    for (int i = 0; same && i < found->num_columns(); ++i) {
      same = found->schema()->field(i)->name() == names[i]->name();
    }
    if (same) return found;
    arrow::FieldVector fields;
    arrow::ArrayVector columns;
    // With declared fields [id, _distance, vec] and a found batch [id, vec, _distance], the names
    // differ at i = 1, and this loop picks the found columns 0, 2, 1.
    for (const auto& f : names) {
      const int index = found->schema()->GetFieldIndex(f->name());
      // Arrow gives -1 for an absent name and also for one that occurs more than once, so either
      // case ends in this error.
      if (index < 0) return failed(Error::internal("flat search result lacks " + f->name()));
      fields.push_back(found->schema()->field(index));
      columns.push_back(found->column(index));
    }
    // Only the order comes from schema_. The fields and metadata are the found batch's own, so
    // each field still describes the array it is paired with.
    return arrow::RecordBatch::Make(arrow::schema(std::move(fields), found->schema()->metadata()),
                                    found->num_rows(), std::move(columns));
  }

  static pq::Result<pq::BatchPtr> failed(const Error& error) {
    return std::unexpected(pq::Error::execution("Failed to compute distances: " + error.to_string()));
  }

  vrell::dataset::scanner::DatasetRecordBatchStream input_;
  Query query_;
  pq::SchemaPtr schema_;
  bool done_ = false;
};

std::string debug_of(const Query& q) {
  // The key is shown as its type and length, never its values: a Float32 key of 128 items reads
  // "float[128]", which keeps the text short for long vectors.
  const std::string key =
      q.key ? fmt::format("{}[{}]", q.key->type()->ToString(), q.key->length()) : "None";
  return dt::render(
      dt::record("Query",
                 {{"column", dt::str(q.column)},
                  {"key", dt::leaf(key)},
                  {"k", dt::leaf(std::to_string(q.k))},
                  {"nprobes", dt::leaf(std::to_string(q.nprobes))},
                  {"refine_factor", q.refine_factor ? dt::some(dt::leaf(std::to_string(
                                                          *q.refine_factor)))
                                                    : dt::none()},
                  {"metric_type", dt::leaf(std::string(vrell_linalg::distance::debug(q.metric_type)))},
                  {"use_index", dt::leaf(q.use_index ? "true" : "false")}}),
      /*pretty=*/false);
}

}  // namespace

vrell_core::Result<std::shared_ptr<const KNNFlatExec>> KNNFlatExec::try_new(pq::PlanPtr input,
                                                                            Query query) {
  // A name that occurs twice in the input schema also yields null here, so it is reported as not
  // found.
  const auto field = input->schema()->GetFieldByName(query.column);
  if (!field) {
    return std::unexpected(Error::io(fmt::format(
        "KNNFlatExec node: query column {} not found in input schema", query.column)));
  }
  if (!vrell_linalg::vectors::is_float_vector_type(*field->type())) {
    return std::unexpected(Error::io(
        fmt::format("KNNFlatExec node: query column {} is not a vector. Expect "
                    "FixedSizeList<Float32>, got {}",
                    query.column, field->type()->ToString())));
  }
  // The constructor checks nothing itself, so the two tests above hold just for nodes made through
  // this function.
  return std::make_shared<const KNNFlatExec>(std::move(input), std::move(query));
}

pq::SchemaPtr KNNFlatExec::schema() const {
  auto schema = input_->schema();
  if (schema->GetFieldIndex(kDistance) >= 0) return schema;
  arrow::FieldVector fields = schema->fields();
  fields.push_back(vrell_index::vector::flat::distance_field());
  return arrow::schema(std::move(fields), schema->metadata());
}

pq::Result<pq::PlanPtr> KNNFlatExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return self();
}

pq::Result<pq::BoxedStream> KNNFlatExec::execute(std::size_t partition,
                                                 std::shared_ptr<pq::TaskContext> context) const {
  // If the input can't be opened, its error is returned from execute as it is, before a job
  // exists. Errors met later, while the search reads, arrive as stream items with the "Failed to
  // compute distances" prefix.
  ZORV_ASSIGN_OR_RETURN(auto input, input_->execute(partition, context));
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "KNNFlatStream::new");
  // The query is copied into the producer rather than moved, because this node is const and may be
  // executed again for another partition.
  auto out_schema = schema();
  return pq::spawn_channel_stream(
      {"KNNFlatStream", 2, kTarget}, out_schema,
      std::make_unique<FlatSearch>(std::move(input), query_, out_schema), context->executor());
}

pq::Result<pq::Statistics> KNNFlatExec::statistics() const {
  pq::Statistics stats = pq::Statistics::unknown(*schema());
  // At most k: fewer when the input holds fewer scored rows.
  stats.num_rows = pq::Precision<std::size_t>::inexact(query_.k);
  return stats;
}

std::string KNNFlatExec::display(pq::DisplayFormat) const {
  return fmt::format("KNNFlat: k={} metric={}", query_.k,
                     vrell_linalg::distance::to_string(query_.metric_type));
}

std::string KNNFlatExec::debug() const {
  return fmt::format("KNNFlatExec {{ input: {}, query: {} }}", input_->debug(), debug_of(query_));
}

}  // namespace vrell::io::exec::knn
