// The scalar-index plan nodes: the mask node and the materialising node, and the dataset as the
// loader of index expressions. The lookup node is in scalar_index_map.cpp.

#include "vrell/io/exec/scalar_index.hpp"

#include <arrow/builder.h>
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/index/prefilter.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::scalar_index {

namespace pq = platform::query;
using vrell_core::Error;
using vrell_core::Result;
using vrell_core::utils::mask::RowIdMask;
using vrell_core::utils::mask::RowIdTreeMap;
using vrell_core::utils::roaring::Bitmap;

namespace {

constexpr std::string_view kTarget = "vrell::io::exec::scalar_index";

// A stream that runs `work` (which reads `dataset`'s index files) on first poll and yields its
// one item, then ends.
pq::BoxedStream one_shot(pq::SchemaPtr schema, DatasetPtr dataset,
                         std::function<Result<pq::BatchPtr>()> work) {
  // The closure is not mutable, so the flag sits behind a shared pointer; copies of the callable
  // then share one flag and the work cannot run once per copy.
  auto done = std::make_shared<bool>(false);
  return pq::make_stream(schema, [done, dataset = std::move(dataset), work = std::move(work)]()
                                     -> std::optional<pq::Result<pq::BatchPtr>> {
    // The flag goes up before the work runs, so a failure uses up the one item as well: the first
    // poll gives the batch or the error, the second ends the stream.
    if (*done) return std::nullopt;
    *done = true;
    return vrell::dataset::read_result(*dataset, work());
  });
}

// An empty id list still gives a batch, of zero rows, so the consumer gets its one item even when
// nothing matches.
Result<pq::BatchPtr> row_id_batch(const std::vector<std::uint64_t>& ids) {
  arrow::UInt64Builder builder;
  VRELL_ARROW_TRY(builder.AppendValues(ids));
  std::shared_ptr<arrow::Array> array;
  VRELL_ARROW_TRY(builder.Finish(&array));
  return arrow::RecordBatch::Make(materialize_index_schema(), array->length(), {array});
}

// Every row id of `fragments`, fragment by fragment, that `keep` accepts.
template <typename Keep>
Result<std::vector<std::uint64_t>> enumerate_rows(const std::vector<dataset::Fragment>& fragments,
                                                  Keep keep) {
  std::vector<std::uint64_t> out;
  for (const auto& f : fragments) {
    // Without a row count the offsets cannot be generated, and taking it as zero would silently
    // drop the fragment's rows. The whole call fails instead, and ids gathered from earlier
    // fragments are discarded.
    if (!f.physical_rows) {
      return std::unexpected(Error::internal("Fragment doesn't have physical rows recorded"));
    }
    // A row id holds the fragment id in its upper 32 bits and the row offset in its lower 32:
    // fragment 3, offset 5 gives 3 * 2^32 + 5 = 12884901893. The widening to 64 bits has to come
    // before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(f.id)) << 32;
    for (std::uint64_t offset = 0; offset < *f.physical_rows; ++offset) {
      if (keep(high | offset)) out.push_back(high | offset);
    }
  }
  return out;
}

pq::Error refused(std::string_view node, std::string_view what) {
  return pq::Error::not_implemented(fmt::format("{} does not support {}", node, what));
}

}  // namespace

const std::shared_ptr<arrow::Schema>& scalar_index_schema() {
  static const auto schema = arrow::schema({arrow::field("result", arrow::binary(), true)});
  return schema;
}

const std::shared_ptr<arrow::Schema>& index_lookup_schema() {
  static const auto schema = arrow::schema({vrell_core::row_id_field()});
  return schema;
}

const std::shared_ptr<arrow::Schema>& materialize_index_schema() {
  static const auto schema = arrow::schema({vrell_core::row_id_field()});
  return schema;
}

Result<std::shared_ptr<vrell_index::scalar::ScalarIndex>> DatasetIndexLoader::load_index(
    const std::string& column) const {
  VRELL_ASSIGN_OR_RETURN(auto entry, dataset_.load_scalar_index_for_column(column));
  // A lookup can succeed and still find no entry. That is an internal error rather than an empty
  // result, because the plan was built on the index being there.
  if (!entry) {
    return std::unexpected(Error::internal(fmt::format(
        "Scanner created plan for index query on {} but no index on dataset for that column",
        column)));
  }
  return dataset_.open_scalar_index(column, entry->uuid.to_string());
}

Result<std::optional<RowIdTreeMap>> deletion_mask(const DatasetPtr& dataset,
                                                  const Bitmap& fragment_ids) {
  auto task = vrell::index::prefilter::PreFilter::create_deletion_mask(dataset, fragment_ids);
  // No task means there is nothing to leave out, and callers then skip the filter. A task is run
  // here, before returning, and its result is copied out.
  if (!task) return std::optional<RowIdTreeMap>();
  VRELL_ASSIGN_OR_RETURN(auto deleted, (*task)());
  return std::optional<RowIdTreeMap>(*deleted);
}

// ---- ScalarIndexExec ----

Result<RowIdMask> ScalarIndexExec::evaluate() const {
  // The loader is a temporary that borrows the dataset and dies at the end of this statement, so
  // the returned mask must not depend on it.
  return expr_.evaluate(DatasetIndexLoader(*dataset_));
}

pq::Partitioning ScalarIndexExec::output_partitioning() const {
  return pq::Partitioning::round_robin(1);
}

pq::Result<pq::PlanPtr> ScalarIndexExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return std::unexpected(refused("ScalarIndexExec", "with_new_children"));
}

pq::Result<pq::BoxedStream> ScalarIndexExec::execute(std::size_t,
                                                     std::shared_ptr<pq::TaskContext>) const {
  // The stream may outlive the caller's hold on the plan, so it keeps the node alive itself.
  // shared_from_this needs a node already owned by a shared_ptr, as `make` provides; for one on
  // the stack it throws std::bad_weak_ptr.
  auto self = std::static_pointer_cast<const ScalarIndexExec>(shared_from_this());
  return one_shot(schema(), dataset_, [self]() -> Result<pq::BatchPtr> {
    VRELL_ASSIGN_OR_RETURN(RowIdMask mask, self->evaluate());
    // The batch's length is the number of serialized lists, not the number of selected rows.
    VRELL_ASSIGN_OR_RETURN(auto array, mask.into_arrow());
    return arrow::RecordBatch::Make(scalar_index_schema(), array->length(), {array});
  });
}

pq::Result<pq::Statistics> ScalarIndexExec::statistics() const {
  return std::unexpected(refused("ScalarIndexExec", "statistics"));
}

std::string ScalarIndexExec::display(pq::DisplayFormat) const {
  return "ScalarIndexQuery: query=" + expr_.to_string();
}

std::string ScalarIndexExec::debug() const {
  return fmt::format("ScalarIndexExec {{ dataset: {}, expr: {} }}", dataset_->debug(),
                     expr_.debug());
}

// ---- MaterializeIndexExec ----

Result<std::vector<std::uint64_t>> MaterializeIndexExec::row_ids() const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "materialize_scalar_index");
  VRELL_ASSIGN_OR_RETURN(RowIdMask mask, expr_.evaluate(DatasetIndexLoader(*dataset_)));
  std::vector<std::uint32_t> ids;
  Bitmap id_set;
  for (const auto& f : *fragments_) {
    ids.push_back(static_cast<std::uint32_t>(f.id));
    id_set.add(static_cast<std::uint32_t>(f.id));
  }
  {
    const platform::log::Span prefilter(platform::log::Level::kDebug, kTarget, "create_prefilter");
    VRELL_ASSIGN_OR_RETURN(auto deleted, deletion_mask(dataset_, id_set));
    // Folding the deletions into the block list before the branches below lets the single
    // `unblocked` test cover blocked and deleted rows on every path.
    if (deleted) mask = std::move(mask).also_block(std::move(*deleted));
  }
  const platform::log::Span make_ids(platform::log::Level::kDebug, kTarget, "make_ids");
  // Points into `mask`, so the mask has to stay in place while `unblocked` is in use; the later
  // move takes only its allow list.
  const RowIdTreeMap* block = mask.block_list ? &*mask.block_list : nullptr;
  const auto unblocked = [block](std::uint64_t id) {
    return block == nullptr || !block->contains(id);
  };
  // No allow list means that every row not blocked is selected: with a single fragment 0 of 3 rows
  // and id 1 blocked, the result is 0 and 2.
  if (!mask.allow_list) return enumerate_rows(*fragments_, unblocked);
  RowIdTreeMap allow = std::move(*mask.allow_list);
  allow.remove_fragments(std::span<const std::uint32_t>(ids));
  if (auto listed = allow.row_ids()) {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t id : *listed) {
      if (unblocked(id)) out.push_back(id);
    }
    return out;
  }
  // An allow list that cannot name its ids still answers membership, so each physical row is
  // tested. This path needs the fragments' row counts, and its cost grows with their rows, not
  // with the matches.
  return enumerate_rows(*fragments_,
                        [&](std::uint64_t id) { return allow.contains(id) && unblocked(id); });
}

pq::Partitioning MaterializeIndexExec::output_partitioning() const {
  return pq::Partitioning::round_robin(1);
}

pq::Result<pq::PlanPtr> MaterializeIndexExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return std::unexpected(refused("MaterializeIndexExec", "with_new_children"));
}

pq::Result<pq::BoxedStream> MaterializeIndexExec::execute(std::size_t,
                                                          std::shared_ptr<pq::TaskContext>) const {
  auto self = std::static_pointer_cast<const MaterializeIndexExec>(shared_from_this());
  return one_shot(schema(), dataset_, [self]() -> Result<pq::BatchPtr> {
    VRELL_ASSIGN_OR_RETURN(auto ids, self->row_ids());
    return row_id_batch(ids);
  });
}

pq::Result<pq::Statistics> MaterializeIndexExec::statistics() const {
  return std::unexpected(refused("MaterializeIndexExec", "statistics"));
}

std::string MaterializeIndexExec::display(pq::DisplayFormat) const {
  return "MaterializeIndex: query=" + expr_.to_string();
}

std::string MaterializeIndexExec::debug() const {
  std::string fragments;
  for (const auto& f : *fragments_) fragments += (fragments.empty() ? "" : ", ") + f.debug();
  return fmt::format("MaterializeIndexExec {{ dataset: {}, expr: {}, fragments: [{}] }}",
                     dataset_->debug(), expr_.debug(), fragments);
}

}  // namespace vrell::io::exec::scalar_index
