/*
 * Answers nearest-neighbour queries over a partitioned index by probing a few partitions and
 * merging their results. search() prepares the key, asks the probing model for partition ids, gets
 * their sub-indexes through probed_partitions, scores each with a query adjusted by
 * preprocess_query, and passes the batches to merge(). Loading and scoring both fan out through
 * in_completion_order, where each task writes only its own slot of a result vector, so the slots
 * keep the order of the probed partitions however the tasks finish. Loaded partitions are shared
 * through the session's cache, which is reached by a weak pointer that must be locked on each use.
 */
#include "vrell/index/vector/ivf/ivf_index.hpp"

#include <arrow/array/builder_primitive.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/prefilter.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/kernels.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

constexpr const char* kTarget = "vrell::index::vector::ivf";

// key − centroid, element by element in the key's float type.
template <vrell_linalg::FloatArrowType T>
Result<std::shared_ptr<arrow::Array>> minus(const arrow::Array& key, const arrow::Array& centroid) {
  using Ops = vrell_linalg::ElementOps<T>;
  // The casts below are valid only when both arrays have the type T was chosen from, and the loop
  // reads the centroid up to the key's length, so both properties are checked first.
  if (!key.type()->Equals(*centroid.type()) || key.length() != centroid.length()) {
    return std::unexpected(Error::arrow(fmt::format(
        "Invalid argument error: cannot subtract a centroid of {} {} from a query of {} {}",
        centroid.length(), centroid.type()->ToString(), key.length(), key.type()->ToString())));
  }
  const auto& a = static_cast<const vrell_linalg::FloatArray<T>&>(key);
  const auto& b = static_cast<const vrell_linalg::FloatArray<T>&>(centroid);
  arrow::NumericBuilder<T> out;
  // UnsafeAppend does no capacity check, so the whole length has to be reserved before the loop.
  VRELL_ARROW_TRY(out.Reserve(a.length()));
  for (std::int64_t i = 0; i < a.length(); ++i) {
    // Subtracts the widened values and narrows the difference back to the key's type: a key of {1,
    // 2} and a centroid of {0.5, 3} give {0.5, -1}.
    out.UnsafeAppend(Ops::narrow(Ops::widen(a.Value(i)) - Ops::widen(b.Value(i))));
  }
  std::shared_ptr<arrow::Array> result;
  VRELL_ARROW_TRY(out.Finish(&result));
  return result;
}

// Picks the float type at run time from the key alone; minus() then checks that the centroid has
// the same one. A key of another type takes the second callback and fails.
Result<std::shared_ptr<arrow::Array>> residual_of(const arrow::Array& key,
                                                  const arrow::Array& centroid) {
  return vrell_linalg::visit_float_type(
      *key.type(), [&]<typename T>(T) { return minus<T>(key, centroid); },
      [&]() -> Result<std::shared_ptr<arrow::Array>> {
        return std::unexpected(
            Error::arrow("Invalid argument error: the query is not a float "
                         "array: " +
                         key.type()->ToString()));
      });
}

// Rows a thread's share of a search should score at least; a partition's distance table counts
// as kTableRows rows.
constexpr std::size_t kRowsPerTask = 16384;
constexpr std::size_t kTableRows = 2048;

// Runs task(i) for i in [0, count), at most `limit` at once, each result as it finishes; the
// first failure stops the run and is returned.
template <typename Task, typename Done>
Result<void> in_completion_order(runtime::ThreadPool& pool, std::size_t count, std::size_t limit,
                                 Task&& task, Done&& done) {
  // The completion callback can only answer whether to go on, so the error is kept here and
  // returned after the run. `done` is called for successful tasks only. The tasks in this file
  // capture their caller's locals by reference, so none may still be running when this returns.
  std::optional<Error> failure;
  fan_out::as_completed(pool, count, limit, task, [&](std::size_t i, Result<void> r) {
    if (!r) {
      failure.emplace(std::move(r).error());
      return false;
    }
    done(i);
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Whether every batch is a plain search result (distances without nulls, row ids), which
// merges without joining the batches first.
bool plain_results(const std::vector<BatchPtr>& batches) {
  // Field metadata is ignored in the comparison, since it does not change how the columns are
  // read. The exact schema and the absence of nulls are what allow merge_plain to cast the columns
  // and copy their raw values.
  const auto& schema = *traits::search_result_schema();
  return std::all_of(batches.begin(), batches.end(), [&](const BatchPtr& batch) {
    return batch->schema()->Equals(schema, /*check_metadata=*/false) &&
           batch->column(0)->null_count() == 0 && batch->column(1)->null_count() == 0;
  });
}

// The `limit` nearest of plain results, as merge() below ranks and orders them: the distances
// in batch order, ranked, then the kept rows gathered from their batches.
Result<BatchPtr> merge_plain(const std::vector<BatchPtr>& batches, std::size_t limit) {
  std::vector<float> distances;
  std::vector<std::uint64_t> row_ids;
  for (const auto& batch : batches) {
    const auto& d = static_cast<const arrow::FloatArray&>(*batch->column(0));
    const auto& r = static_cast<const arrow::UInt64Array&>(*batch->column(1));
    // raw_values() already accounts for a sliced array's offset. Distances and row ids are
    // appended batch by batch in the same order, so position n in one vector matches position n in
    // the other.
    distances.insert(distances.end(), d.raw_values(), d.raw_values() + d.length());
    row_ids.insert(row_ids.end(), r.raw_values(), r.raw_values() + r.length());
  }
  return traits::nearest_search_result(distances, row_ids, limit);
}

// The partitions' batches joined, then their `limit` nearest rows.
Result<BatchPtr> merge(const std::vector<BatchPtr>& batches, std::size_t limit) {
  // Comes first because the code below reads batches.front(), and plain_results() is true for an
  // empty list.
  if (batches.empty()) return traits::empty_search_result();
  if (plain_results(batches)) return merge_plain(batches, limit);
  // GetFieldIndex gives -1 when the field is missing and also when the name occurs more than once.
  const int distance_at = batches.front()->schema()->GetFieldIndex("_distance");
  if (distance_at < 0) {
    return std::unexpected(Error::io("_distance column does not exist in batch: " +
                                     batches.front()->schema()->ToString()));
  }
  std::vector<arrow::ArrayVector> columns(batches.front()->num_columns());
  for (const auto& batch : batches) {
    // Columns are collected by position, not by name, so the batches must share the first one's
    // column order. Columns beyond the first batch's count are left out.
    for (int c = 0; c < batch->num_columns() && c < static_cast<int>(columns.size()); ++c) {
      columns[c].push_back(batch->column(c));
    }
  }
  arrow::ArrayVector joined;
  for (const auto& pieces : columns) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto column, arrow::Concatenate(pieces));
    joined.push_back(std::move(column));
  }
  const auto& distances = static_cast<const arrow::FloatArray&>(*joined[distance_at]);
  // The positions refer to the joined rows: with two batches of 10 rows, position 12 is row 2 of
  // the second. Taking the same positions from every joined column keeps each row's values
  // together.
  VRELL_ASSIGN_OR_RETURN(auto positions, traits::top_positions(distances, limit));
  arrow::ArrayVector taken;
  for (const auto& column : joined) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto datum, arrow::compute::Take(column, positions));
    taken.push_back(datum.make_array());
  }
  // The row count comes from the positions rather than from `limit`, as there may be fewer rows
  // than asked for.
  return arrow::RecordBatch::Make(batches.front()->schema(), positions->length(), std::move(taken));
}

}  // namespace

Result<std::shared_ptr<IVFIndex>> IVFIndex::try_new(const session::SessionPtr& session,
                                                    std::string uuid, Ivf ivf, ReaderPtr reader,
                                                    VectorIndexPtr sub_index,
                                                    DistanceType metric_type) {
  // The sub-index passed in serves as a template: load_partition calls it to read each partition,
  // so one that cannot load is refused here instead of at the first search.
  if (!sub_index->is_loadable()) {
    return std::unexpected(
        Error::index("IVF sub index must be loadable, got: " + sub_index->debug()));
  }
  // Later code dereferences the centroids without checking, so an index without them must never be
  // built.
  if (!ivf.centroids) return std::unexpected(Error::index("IVF index without centroids"));
  auto out = std::shared_ptr<IVFIndex>(new IVFIndex());
  const auto width = static_cast<std::int64_t>(ivf.dimension());
  // values() returns the whole child array and ignores any slicing of the list array, so the slice
  // is applied by hand. With offset 2, length 3 and dimension 4, it takes 12 values starting at
  // value 8.
  auto values = ivf.centroids->values()->Slice(ivf.centroids->offset() * width,
                                               ivf.centroids->length() * width);
  // search() normalises the query of a Cosine index before probing. Between unit-length vectors
  // the squared L2 distance is 2 − 2·cos, so the smallest distance is the highest similarity.
  // metric_type_ keeps the original metric, which search() needs to decide on normalising.
  const DistanceType probe = metric_type == DistanceType::Cosine ? DistanceType::L2 : metric_type;
  VRELL_ASSIGN_OR_RETURN(out->probe_,
                         vrell_index::vector::ivf::new_ivf(values, ivf.dimension(), probe, {}));
  out->uuid_ = std::move(uuid);
  // Moved only after the probing model has been built, since that step still reads the dimension
  // from `ivf`.
  out->ivf_ = std::move(ivf);
  out->reader_ = std::move(reader);
  out->sub_index_ = std::move(sub_index);
  out->metric_type_ = metric_type;
  out->session_ = session;
  return out;
}

Result<VectorIndexPtr> IVFIndex::load_partition(std::uint32_t partition_id,
                                                bool write_cache) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "load_partition", [&] {
    return std::vector<platform::log::Field>{{"partition_id", std::to_string(partition_id)},
                                             {"write_cache", write_cache ? "true" : "false"}};
  });
  const std::string key = cache::partition_key(uuid_, partition_id);
  // The locked pointer is held to the end of the call, so the session behind `cache` cannot go
  // away while the partition is being read.
  const auto session = session_.lock();
  if (!session) {
    return std::unexpected(Error::internal("attempt to use index after dataset was destroyed"));
  }
  const cache::IndexCache cache(*session);
  // A cached partition is returned whatever `write_cache` says; the flag decides only whether a
  // freshly read one is stored.
  if (auto hit = cache.get_vector(key)) return hit;
  // Both vectors are checked because both are indexed below, and the offset and length must
  // describe the same partition.
  if (partition_id >= ivf_.lengths.size() || partition_id >= ivf_.offsets.size()) {
    return std::unexpected(Error::index(fmt::format(
        "partition id {} is out of range of {} partitions", partition_id, ivf_.lengths.size())));
  }
  VRELL_ASSIGN_OR_RETURN(auto loaded,
                         sub_index_->load_partition(reader_, ivf_.offsets[partition_id],
                                                    ivf_.lengths[partition_id], partition_id));
  VectorIndexPtr shared(std::move(loaded));
  if (write_cache) cache.insert_vector(key, shared);
  return shared;
}

// Works on a copy in which only the key is replaced, so one query can be adjusted for many
// partitions at once. Without residuals it returns before the range check, as no centroid is
// needed.
Result<Query> IVFIndex::preprocess_query(std::uint32_t partition_id, const Query& query) const {
  Query out = query;
  if (!sub_index_->use_residual()) return out;
  if (partition_id >= ivf_.num_partitions()) {
    return std::unexpected(Error::index(fmt::format(
        "partition id {} is out of range of {} partitions", partition_id, ivf_.num_partitions())));
  }
  // value_slice() takes the list array's own offset into account, so the partition id can be used
  // directly, unlike with the values() slice in try_new.
  const auto centroid = ivf_.centroids->value_slice(partition_id);
  VRELL_ASSIGN_OR_RETURN(out.key, residual_of(*query.key, *centroid));
  return out;
}

// Handles one partition without the steps search() does up front: it neither normalises the key of
// a Cosine index nor waits for the prefilter itself.
Result<BatchPtr> IVFIndex::search_in_partition(std::uint32_t partition_id, const Query& query,
                                               const PreFilterPtr& prefilter) const {
  VRELL_ASSIGN_OR_RETURN(auto partition, load_partition(partition_id, /*write_cache=*/true));
  VRELL_ASSIGN_OR_RETURN(const Query prepared, preprocess_query(partition_id, query));
  return partition->search(prepared, prefilter);
}

// A miss is a successful result holding null, distinct from the error for a session that is gone,
// so callers must test the pointer as well.
Result<VectorIndexPtr> IVFIndex::cached_partition(std::uint32_t partition_id) const {
  const auto session = session_.lock();
  if (!session) {
    return std::unexpected(Error::internal("attempt to use index after dataset was destroyed"));
  }
  return cache::IndexCache(*session).get_vector(cache::partition_key(uuid_, partition_id));
}

Result<std::vector<VectorIndexPtr>> IVFIndex::probed_partitions(
    const arrow::UInt32Array& partitions) const {
  const auto count = static_cast<std::size_t>(partitions.length());
  // Slot i belongs to partitions[i], and search() relies on that pairing when it subtracts
  // centroids.
  std::vector<VectorIndexPtr> loaded(count);
  // Holds positions in `partitions`, not partition ids. If positions 1 and 3 of four are uncached,
  // it is {1, 3}, and task 1 loads slot 3. With everything cached it is empty and no read is
  // started.
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < count; ++i) {
    VRELL_ASSIGN_OR_RETURN(loaded[i],
                           cached_partition(partitions.Value(static_cast<std::int64_t>(i))));
    if (!loaded[i]) missing.push_back(i);
  }
  VRELL_TRY(in_completion_order(
      runtime::blocking_pool(), missing.size(), runtime::processor_count(),
      [&](std::size_t j) -> Result<void> {
        const std::size_t i = missing[j];
        VRELL_ASSIGN_OR_RETURN(loaded[i],
                               load_partition(partitions.Value(static_cast<std::int64_t>(i)),
                                              /*write_cache=*/true));
        return {};
      },
      [](std::size_t) {}));
  return loaded;
}

Result<BatchPtr> IVFIndex::search(const Query& query, const PreFilterPtr& prefilter) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "IVFIndex::search");
  // The null test must come first, as the length is read through the pointer. The error reports a
  // missing key as 0 values.
  if (!query.key || static_cast<std::size_t>(query.key->length()) != ivf_.dimension()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("IVFIndex::search: the query has {} values, the index's vectors {}",
                    query.key ? query.key->length() : 0, ivf_.dimension())));
  }
  // The caller's query stays as it was; from here on, probing and scoring use `prepared`, so both
  // see the normalised key.
  Query prepared = query;
  if (metric_type_ == DistanceType::Cosine) {
    auto normalised = vrell_linalg::kernels::normalize_arrow(*query.key);
    if (!normalised) return std::unexpected(Error::arrow_from(normalised.error()));
    prepared.key = std::move(*normalised);
  }
  VRELL_ASSIGN_OR_RETURN(auto partitions, probe_->find_partitions(*prepared.key, query.nprobes));
  // These shared pointers keep the partitions alive for the whole search, even if the cache lets
  // go of them meanwhile.
  VRELL_ASSIGN_OR_RETURN(const auto loaded, probed_partitions(*partitions));
  // Waited for here, so that no partition search blocks on it.
  if (prefilter && !prefilter->is_empty()) {
    VRELL_TRY(prefilter->wait_for_ready());
  }
  // PQ partitions are scored by the CPU pool's threads and this search's thread, which takes
  // part; other sub-indexes search from the blocking pool. Small probes run on fewer threads:
  // waking a thread costs more than scoring a few thousand codes.
  const bool pq_partitions = sub_index_->as_any().is<pq::PQIndex>();
  std::size_t work = 0;
  for (std::int64_t i = 0; i < partitions->length(); ++i) {
    // The table cost is added per partition, so many small partitions still count as real work: 20
    // partitions of 1000 rows make 20 × (1000 + 2048) = 60960.
    work += ivf_.lengths[partitions->Value(i)] + kTableRows;
  }
  const std::size_t width =
      std::clamp<std::size_t>(work / kRowsPerTask, 1, runtime::processor_count());
  // Each task fills its own slot, so no lock is needed, and a run without failure leaves no slot
  // null for merge().
  std::vector<BatchPtr> batches(loaded.size());
  VRELL_TRY(in_completion_order(
      pq_partitions ? runtime::cpu_pool() : runtime::blocking_pool(), loaded.size(), width,
      [&](std::size_t i) -> Result<void> {
        const std::uint32_t p = partitions->Value(static_cast<std::int64_t>(i));
        // Built from `prepared`, so for a Cosine index the centroid is subtracted from the
        // normalised key.
        VRELL_ASSIGN_OR_RETURN(const Query sent, preprocess_query(p, prepared));
        // A PQ partition is scored by the thread that runs the task: a CPU worker or this
        // search's own thread.
        if (const auto* partition = loaded[i]->as_any().downcast<pq::PQIndex>()) {
          VRELL_ASSIGN_OR_RETURN(batches[i], partition->search_here(sent, prefilter));
        } else {
          VRELL_ASSIGN_OR_RETURN(batches[i], loaded[i]->search(sent, prefilter));
        }
        return {};
      },
      [](std::size_t) {}));
  // The limit is applied again to the union, because each partition knows only its own nearest
  // rows. With nothing probed, `batches` is empty and merge() returns the empty result.
  return merge(batches, traits::search_limit(query));
}

std::string IVFIndex::debug() const {
  return fmt::format("Ivf({}) -> {}", vrell_linalg::distance::to_string(metric_type_),
                     sub_index_->debug());
}

// An IVF index cannot be the template of another one: is_loadable() is false, so try_new refuses
// it as a sub-index, and this call fails for any arguments.
Result<std::unique_ptr<traits::VectorIndex>> IVFIndex::load(ReaderPtr, std::uint64_t,
                                                            std::uint64_t) const {
  return std::unexpected(Error::index("Flat index does not support load"));
}

// Fails for every map and changes nothing in the index.
Result<void> IVFIndex::remap(const traits::RowIdMap&) {
  return std::unexpected(Error::index("Remapping IVF in this way not supported"));
}

}  // namespace vrell::index::vector::ivf
