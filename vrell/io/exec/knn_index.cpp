// The index nearest-neighbour node and the two filter loaders of its prefilter.

#include <fmt/format.h>

#include <deque>

#include "platform/log/log.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/io/exec/knn.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_index/vector/flat.hpp"

namespace vrell::io::exec::knn {

namespace pq = platform::query;
using vrell_core::Error;
using vrell_core::utils::mask::RowIdMask;
using vrell_core::utils::mask::RowIdTreeMap;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

// Shared by display and statistics so that both report the same number: k = 10 with a refine
// factor of 5 gives 50.
std::size_t limit_of(const Query& q) { return vrell::index::vector::traits::search_limit(q); }

// Opens and searches every delta on the first pull, then hands the results over one by one in
// the order the searches finished.
class DeltaSearch {
 public:
  DeltaSearch(std::shared_ptr<const vrell::dataset::Dataset> dataset,
              std::vector<KNNIndexExec::IndexEntry> indices, Query query,
              vrell::index::prefilter::PreFilterPtr prefilter)
      : dataset_(std::move(dataset)),
        indices_(std::move(indices)),
        query_(std::move(query)),
        prefilter_(std::move(prefilter)) {}

  // The first call returns only after every delta has finished. With three deltas it runs all
  // three searches and returns the earliest result, the next two calls drain the queue, and the
  // fourth gives nullopt. started_ is what tells an empty queue at the end from one not yet
  // filled.
  std::optional<pq::Result<pq::BatchPtr>> produce() {
    if (!started_) {
      started_ = true;
      search_all();
    }
    if (results_.empty()) return std::nullopt;
    auto next = std::move(results_.front());
    results_.pop_front();
    return next;
  }

 private:
  // A failure decided as a read of the dataset's version: the index files may be gone with it.
  vrell_core::Result<pq::BatchPtr> search_one(std::size_t i) const {
    // The lambda is called on the spot, so checked_read receives a finished result. Its purpose is
    // to catch the early return of the macro inside: a failed open leaves the lambda, not
    // search_one, and so passes through checked_read just as a failed search does.
    return vrell::dataset::checked_read(*dataset_, [&]() -> vrell_core::Result<pq::BatchPtr> {
      // The deltas share one name, so the uuid is what selects the right one. Opening happens
      // inside the task, which lets the deltas be opened in parallel as well as searched.
      VRELL_ASSIGN_OR_RETURN(auto index,
                             vrell::index::open_vector_index(*dataset_, query_.column,
                                                             indices_[i].uuid.to_string()));
      return index->search(query_, prefilter_);
    }());
  }

  void search_all() {
    // The tasks capture this object by reference, so the call must not return before they are
    // done. The second callback appends to results_ without a lock and relies on the helper never
    // running it twice at once.
    fan_out::as_completed(
        runtime::blocking_pool(), indices_.size(), runtime::processor_count(),
        [&](std::size_t i) { return search_one(i); },
        [&](std::size_t, vrell_core::Result<pq::BatchPtr> r) {
          if (r) {
            results_.emplace_back(std::move(*r));
          } else {
            // A failure takes a place in the queue like a batch does: two deltas of which one
            // fails still give two items.
            results_.emplace_back(std::unexpected(
                pq::Error::execution("Failed to calculate KNN: " + r.error().to_string())));
          }
          // True keeps the fan-out going, after a failed delta too.
          return true;
        });
  }

  // The search owns its copies of the indices and the query and shares the dataset, so a stream
  // may outlive the plan node that made it.
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  std::vector<KNNIndexExec::IndexEntry> indices_;
  Query query_;
  vrell::index::prefilter::PreFilterPtr prefilter_;
  bool started_ = false;
  std::deque<pq::Result<pq::BatchPtr>> results_;
};

std::string source_debug(const KNNIndexExec::PreFilterSource& source) {
  using Kind = KNNIndexExec::PreFilterSource::Kind;
  // The plan is dereferenced for the two kinds that carry one; a kNone source may leave it null.
  switch (source.kind) {
    case Kind::kFilteredRowIds:
      return "FilteredRowIds(" + source.plan->debug() + ")";
    case Kind::kScalarIndexQuery:
      return "ScalarIndexQuery(" + source.plan->debug() + ")";
    case Kind::kNone:
      break;
  }
  return "None";
}

}  // namespace

vrell_core::Result<std::shared_ptr<const KNNIndexExec>> KNNIndexExec::try_new(
    std::shared_ptr<const vrell::dataset::Dataset> dataset, std::span<const IndexEntry> indices,
    Query query, PreFilterSource prefilter_source) {
  // display reads the first entry without a test, so the list must not be empty.
  if (indices.empty()) {
    return std::unexpected(Error::io("KNNIndexExec node: no index found for query"));
  }
  if (dataset->manifest->schema.field(query.column) == nullptr) {
    return std::unexpected(Error::io(fmt::format(
        "KNNIndexExec node: query column {} does not exist in dataset.", query.column)));
  }
  // The span only borrows the caller's entries; the node copies them so that it does not depend on
  // that storage.
  return std::make_shared<const KNNIndexExec>(
      std::move(dataset), std::vector<IndexEntry>(indices.begin(), indices.end()), std::move(query),
      std::move(prefilter_source));
}

pq::SchemaPtr KNNIndexExec::schema() const {
  return arrow::schema({vrell_index::vector::flat::distance_field(), vrell_core::row_id_field()});
}

// One partition however many deltas there are: each delta is a batch within it, not a partition of
// its own.
pq::Partitioning KNNIndexExec::output_partitioning() const { return pq::Partitioning::unknown(1); }

std::vector<pq::PlanPtr> KNNIndexExec::children() const {
  if (prefilter_source_.kind == PreFilterSource::Kind::kNone) return {};
  return {prefilter_source_.plan};
}

pq::Result<pq::PlanPtr> KNNIndexExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return self();
}

pq::Result<pq::BoxedStream> KNNIndexExec::execute(std::size_t partition,
                                                  std::shared_ptr<pq::TaskContext> context) const {
  // Stays null for a kNone source, which is how the prefilter learns that no plan restricts the
  // rows.
  std::unique_ptr<vrell::index::prefilter::FilterLoader> loader;
  if (prefilter_source_.kind != PreFilterSource::Kind::kNone) {
    // The source plan is opened here but not read: its stream moves into the loader, which pulls
    // it when load is called. An open error is returned from execute itself.
    ZORV_ASSIGN_OR_RETURN(auto stream, prefilter_source_.plan->execute(partition, context));
    if (prefilter_source_.kind == PreFilterSource::Kind::kFilteredRowIds) {
      loader = std::make_unique<FilteredRowIdsToPrefilter>(std::move(stream));
    } else {
      // kNone was excluded above, so this branch is the scalar index query.
      loader = std::make_unique<SelectionVectorToPrefilter>(std::move(stream));
    }
  }
  auto prefilter =
      vrell::index::prefilter::PreFilter::create(dataset_, indices_, std::move(loader));
  // The searches fan out from the thread that pulls the stream: a hand-over to a background job
  // would only add a thread switch in front of them.
  auto search = std::make_shared<DeltaSearch>(dataset_, indices_, query_, std::move(prefilter));
  // The lambda shares ownership of the search, keeping its queue alive as long as the stream. Each
  // execution creates its own search, so two streams never take results from each other.
  return pq::make_stream(schema(), [search] { return search->produce(); });
}

pq::Result<pq::Statistics> KNNIndexExec::statistics() const {
  pq::Statistics stats = pq::Statistics::unknown(*schema());
  // At most the search limit: fewer when the index holds fewer rows or the prefilter drops some.
  stats.num_rows = pq::Precision<std::size_t>::inexact(limit_of(query_));
  return stats;
}

std::string KNNIndexExec::display(pq::DisplayFormat) const {
  // The name of the first delta stands for all of them.
  return fmt::format("KNNIndex: name={}, k={}, deltas={}", indices_.front().name, limit_of(query_),
                     indices_.size());
}

std::string KNNIndexExec::debug() const {
  std::string indices;
  for (const auto& index : indices_) {
    if (!indices.empty()) indices += ", ";
    indices += index.debug();
  }
  // k is printed here as the query holds it, while display shows the search limit: k = 10 with a
  // refine factor of 5 reads 10 here and 50 there.
  return fmt::format(
      "KNNIndexExec {{ dataset: {}, prefilter_source: {}, indices: [{}], query: Query {{ column: "
      "\"{}\", k: {}, nprobes: {} }} }}",
      dataset_->debug(), source_debug(prefilter_source_), indices, query_.column, query_.k,
      query_.nprobes);
}

// Collects the ids of all batches into one allow list. A stream that ends without a batch gives an
// empty list, not an error, unlike the selection vector loader.
vrell_core::Result<RowIdMask> FilteredRowIdsToPrefilter::load() {
  RowIdTreeMap allowed;
  while (auto item = stream_->next()) {
    // The outer optional marks the end of the stream and the inner result a failure. An error
    // discards the ids gathered so far, since a partial allow list would exclude rows that the
    // source does select.
    if (!*item) return std::unexpected(Error::io(item->error().to_string()));
    const auto& batch = **item;
    const auto column = batch->GetColumnByName(std::string(vrell_core::kRowIdColumn));
    if (!column) {
      return std::unexpected(Error::internal(
          "input batch missing row id column even though it is in the schema for the stream"));
    }
    // The cast below is unchecked, so the type must be tested first.
    if (column->type_id() != arrow::Type::UINT64) {
      return std::unexpected(Error::internal("row id column in input batch had incorrect type"));
    }
    const auto& ids = static_cast<const arrow::UInt64Array&>(*column);
    std::vector<std::uint64_t> valid;
    valid.reserve(static_cast<std::size_t>(ids.length()));
    for (std::int64_t i = 0; i < ids.length(); ++i) {
      // The value slot of a null entry has no meaning and could look like a real id, so validity
      // is tested before reading: [7, null, 9] adds 7 and 9.
      if (ids.IsValid(i)) valid.push_back(ids.Value(i));
    }
    allowed.extend(valid);
  }
  return RowIdMask::from_allowed(std::move(allowed));
}

vrell_core::Result<RowIdMask> SelectionVectorToPrefilter::load() {
  // Pulled once only; the whole mask is expected in this batch.
  auto item = stream_->next();
  if (!item) {
    return std::unexpected(
        Error::internal("Selection vector source for prefilter did not yield any batches"));
  }
  if (!*item) return std::unexpected(Error::io(item->error().to_string()));
  const auto column = (**item)->GetColumnByName("result");
  // The null test comes first because the type is read through the pointer, and the message below
  // makes the same distinction. Only Arrow's plain binary type passes; a string or large binary
  // column is refused, as the cast at the end requires.
  if (!column || column->type_id() != arrow::Type::BINARY) {
    return std::unexpected(Error::internal(
        fmt::format("Expected selection vector input to yield binary arrays but got {}",
                    column ? column->type()->ToString() : "no result column")));
  }
  return RowIdMask::from_arrow(static_cast<const arrow::BinaryArray&>(*column));
}

}  // namespace vrell::io::exec::knn
