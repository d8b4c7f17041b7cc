// The vector branch of an index merge: new rows are coded with the first index's centroids and
// quantiser and written after the partitions of the merged indices; nothing is re-trained.

#include <fmt/format.h>

#include "vrell/dataset/transaction.hpp"
#include "vrell/index/append.hpp"
#include "vrell/index/open.hpp"
#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/ivf/io/pq_partitions.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_io/object_writer.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// Batches per shuffle buffer and concurrent shuffles of an append (a build uses 10240).
constexpr std::uint64_t kAppendShuffleBatches = 10000;
constexpr std::uint64_t kAppendShuffleConcurrency = 2;

// The child values of a fixed-size list array are not narrowed when the array itself is a slice,
// so both offset and length are scaled by the list size here. With width 4, offset 2 and length 3,
// the result is the 12 values starting at value 8.
std::shared_ptr<arrow::Array> centroid_values(const arrow::FixedSizeListArray& centroids) {
  const std::int64_t width = centroids.list_type()->list_size();
  return centroids.values()->Slice(centroids.offset() * width, centroids.length() * width);
}

// The indices to merge: the newest `count` (all when there are fewer), each an IVF index.
Result<std::vector<std::shared_ptr<const IVFIndex>>> chosen(
    const std::vector<std::shared_ptr<const vrell_index::Index>>& indices, std::size_t count) {
  // The comparison guards the unsigned subtraction. Five indices with count 2 start at position 3;
  // two indices with count 5 start at 0; count 0 starts at the end and yields an empty list.
  const std::size_t start = indices.size() > count ? indices.size() - count : 0;
  std::vector<std::shared_ptr<const IVFIndex>> out;
  for (std::size_t i = start; i < indices.size(); ++i) {
    // This check must precede the cast below, since static_pointer_cast verifies nothing. The cast
    // shares ownership with the caller's pointer, so the chosen indices stay alive for as long as
    // the result does.
    if (indices[i]->as_any().downcast<IVFIndex>() == nullptr) {
      return std::unexpected(Error::index("optimizing vector index: it is not a IVF index"));
    }
    out.push_back(std::static_pointer_cast<const IVFIndex>(indices[i]));
  }
  return out;
}

}  // namespace

Result<std::pair<vrell_table::format::uuid::Uuid, std::size_t>> optimize_vector_indices(
    const dataset::Dataset& dataset,
    std::optional<vrell_io::stream::BoxedRecordBatchStream> new_rows, const std::string& column,
    const std::vector<std::shared_ptr<const vrell_index::Index>>& indices,
    const vrell_index::optimize::OptimizeOptions& options) {
  const auto uuid = dataset::transaction::fresh_uuid();
  VRELL_ASSIGN_OR_RETURN(auto dir, index_dir(dataset, uuid.to_string()));
  VRELL_ASSIGN_OR_RETURN(auto writer,
                         dataset.object_store->create(dir.known_child(kVectorIndexFile)));
  // Requires a non-empty `indices`. The front index supplies centroids, quantiser and metric even
  // when it is not among the newest ones picked for merging.
  const auto* first = indices.front()->as_any().downcast<IVFIndex>();
  if (first == nullptr) {
    return std::unexpected(Error::index("optimizing vector index: first index is not IVF"));
  }
  const auto* pq_index = first->sub_index()->as_any().downcast<pq::PQIndex>();
  if (pq_index == nullptr) {
    return std::unexpected(Error::index("optimizing vector index: it is not a IVF_PQ index"));
  }
  const auto& centroids = *first->ivf().centroids;
  const auto dimension = static_cast<std::size_t>(centroids.list_type()->list_size());
  // Stays empty when there are no new rows; the partition writer then has only the merged indices
  // to draw on.
  std::optional<std::vector<vrell_io::stream::BoxedRecordBatchStream>> shuffled;
  if (new_rows) {
    VRELL_ASSIGN_OR_RETURN(auto model, vrell_index::vector::ivf::new_ivf_with_pq(
                                           centroid_values(centroids), dimension,
                                           first->metric_type(), column, pq_index->pq(), {}));
    // The partition count comes from the same index as the centroids in the model, so partition
    // numbers of the new rows line up with those of the merged indices.
    VRELL_ASSIGN_OR_RETURN(shuffled,
                           vrell_index::vector::ivf::shuffler::shuffle_dataset(
                               **new_rows, column, std::move(model), nullptr,
                               static_cast<std::uint32_t>(first->ivf().num_partitions()),
                               kAppendShuffleBatches, kAppendShuffleConcurrency, std::nullopt));
  }
  Ivf ivf(first->ivf().centroids);
  VRELL_ASSIGN_OR_RETURN(auto merged, chosen(indices, options.num_indices_to_merge));
  // Taken before `merged` is moved into the writer call, after which its size would no longer be
  // meaningful. It can be lower than num_indices_to_merge when fewer indices exist.
  const std::size_t count = merged.size();
  VRELL_TRY(io::write_pq_partitions(*writer, ivf, std::move(shuffled), std::move(merged)));
  IvfPQIndexMetadata metadata;
  metadata.name = "_" + column + "_idx";
  metadata.column = column;
  metadata.dimension = static_cast<std::uint32_t>(dimension);
  metadata.dataset_version = dataset.manifest->version;
  metadata.metric_type = first->metric_type();
  // Moving `ivf` is only possible here because write_pq_partitions, which also takes it, has
  // already returned.
  metadata.ivf = std::move(ivf);
  metadata.pq = pq_index->pq();
  // Goes through the same writer as the partitions, so the metadata lands behind them in the one
  // index file.
  VRELL_TRY(write_index_file(*writer, metadata));
  return std::pair{uuid, count};
}

}  // namespace vrell::index::vector::ivf
