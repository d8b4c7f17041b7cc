// The IVF_HNSW remap: partitions prepared ahead (copied, or rebuilt over their surviving
// vectors), then written in partition order into the two new files.

#include "vrell/index/vector/ivf/remap_hnsw.hpp"

#include <arrow/compute/api_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "vrell/dataset/fragment.hpp"
#include "vrell/index/vector/hnsw/hnsw_index.hpp"
#include "vrell/index/vector/ivf/hnsw_partition.hpp"
#include "vrell/index/vector/ivf/hnsw_partitions.hpp"
#include "vrell/index/vector/ivf/hnsw_writer.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
using vrell_core::Result;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;
namespace hnsw_lib = vrell_index::vector::hnsw;
namespace pqs = vrell_index::vector::pq::storage;
using BatchList = std::vector<std::shared_ptr<arrow::RecordBatch>>;

namespace {

// What a partition contributes to the new files.
struct PreparedPartition {
  // One batch per graph level, in the graph's own order; empty when no row survives.
  BatchList levels;
  // Its last level offset becomes the partition's length in the new index file, so level_offsets
  // must never be empty.
  hnsw_lib::HnswMetadata metadata;
  std::shared_ptr<arrow::RecordBatch> rows;  ///< "_rowid", "__pq_code"; none when empty
};

// Gives the largest number of neighbours that a node has on this level; rebuild_params uses it to
// recover the degree limit of the old graph.
std::size_t longest_neighbour_list(const hnsw_lib::HnswLevel& level) {
  const auto column = level.batch()->GetColumnByName("__neighbors");
  if (column == nullptr) return 0;  // a wrapped level always has it
  const auto& lists = static_cast<const arrow::ListArray&>(*column);
  std::size_t longest = 0;
  for (std::int64_t i = 0; i < lists.length(); ++i) {
    longest = std::max<std::size_t>(longest, static_cast<std::size_t>(lists.value_length(i)));
  }
  return longest;
}

// Which of `ids` are rows `dataset` still has: a fragment gone from it, or an offset in its
// deletion vector, is a row deleted since the build.
Result<std::vector<bool>> live_rows(const dataset::Dataset& dataset,
                                    std::span<const std::uint64_t> ids) {
  std::unordered_map<std::uint64_t, std::shared_ptr<const vrell_core::utils::deletion::DeletionVector>>
      deletions;
  // Remembers missing fragments as well as present ones, so each fragment is looked up once
  // however many ids point into it.
  std::unordered_map<std::uint64_t, bool> present;
  std::vector<bool> live(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The upper 32 bits of a row id are the fragment and the lower 32 the row's offset in it:
    // 12884901895 is 3 * 2^32 + 7, so fragment 3, offset 7.
    const std::uint64_t fragment = ids[i] >> 32;
    auto found = present.find(fragment);
    if (found == present.end()) {
      const auto opened = dataset.get_fragment(fragment);
      found = present.emplace(fragment, opened.has_value()).first;
      if (opened) {
        VRELL_ASSIGN_OR_RETURN(deletions[fragment], opened->get_deletion_vector());
      }
    }
    // Leaves live[i] false for a fragment that is gone, and means the lookup below only meets
    // fragments whose deletion vector has been fetched.
    if (!found->second) continue;
    const auto& deleted = deletions[fragment];
    // No deletion vector means that nothing in the fragment was deleted. The cast keeps just the
    // offset part of the id.
    live[i] = deleted == nullptr || !deleted->contains(static_cast<std::uint32_t>(ids[i]));
  }
  return live;
}

// The surviving rows of a changed partition and a graph over their vectors.
Result<PreparedPartition> rebuild(const dataset::Dataset& dataset, const std::string& column,
                                  const IVFIndex& index, const hnsw_lib::HNSW& old_graph,
                                  const pqs::ProductQuantizationStorage& old_rows,
                                  const traits::RowIdMap& mapping,
                                  const vrell_index::vector::pq::ProductQuantizerPtr& pq) {
  const auto ids = old_rows.row_ids();
  // The map says nothing about these rows, so the dataset itself has to tell whether they still
  // exist. They are gathered first so that one live_rows call shares its fragment lookups among
  // them.
  std::vector<std::uint64_t> unmoved;
  for (const auto id : ids) {
    if (!mapping.contains(id)) unmoved.push_back(id);
  }
  VRELL_ASSIGN_OR_RETURN(const auto unmoved_live, live_rows(dataset, unmoved));
  std::vector<std::uint32_t> kept;
  std::vector<std::uint64_t> old_ids;
  std::vector<std::uint64_t> new_ids;
  // Walks unmoved_live in step with the ids missing from the map, which were collected in this
  // same order. It must advance for each of them, live or not.
  std::size_t u = 0;
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const auto it = mapping.find(ids[r]);
    // Take ids {10, 11, 12} where the map sends 10 to nothing and 11 to 50, and 12 is still live.
    // Row 0 is dropped, row 1 is kept as 50, and row 2 reads unmoved_live[0] and keeps its id. The
    // result is kept {1, 2}, old_ids {11, 12} and new_ids {50, 12}.
    if (it == mapping.end() ? !unmoved_live[u++] : !it->second.has_value()) continue;
    kept.push_back(static_cast<std::uint32_t>(r));
    old_ids.push_back(ids[r]);
    new_ids.push_back(it == mapping.end() ? ids[r] : *it->second);
  }
  PreparedPartition out;
  out.metadata = hnsw_lib::HnswMetadata{0, {0}};  // no levels: an empty graph
  if (kept.empty()) return out;
  const std::string columns[] = {column};
  VRELL_ASSIGN_OR_RETURN(const auto projection, dataset.manifest->schema.project(columns));
  // Vectors are fetched by the old ids, while the new ids go into the rebuilt storage.
  VRELL_ASSIGN_OR_RETURN(const auto vectors, dataset.take_rows(old_ids, projection));
  // Codes, ids and vectors are matched purely by position below, so a single missing vector would
  // pair the rest with the wrong rows.
  if (static_cast<std::size_t>(vectors->num_rows()) != kept.size()) {
    return std::unexpected(Error::index(
        fmt::format("remapping an HNSW partition: {} of its {} rows could be read", vectors->num_rows(),
                    kept.size())));
  }
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  // Taken before kept is moved into the Arrow buffer on the next statement, after which its size
  // is no longer the row count.
  const auto survivors = static_cast<std::int64_t>(kept.size());
  const auto positions =
      std::make_shared<arrow::UInt32Array>(survivors, arrow::Buffer::FromVector(std::move(kept)));
  // Picks the surviving codes by their old row position, so nothing is encoded again; kept {1, 2}
  // takes the second and third code.
  VRELL_ARROW_ASSIGN_OR_RETURN(
      auto codes, arrow::compute::Take(*old_rows.batch()->GetColumnByName("__pq_code"),
                                       *positions));
  const io::RowIdArrays row_ids{
      std::make_shared<arrow::UInt64Array>(survivors, arrow::Buffer::FromVector(std::move(new_ids)))};
  const io::CodeArrays code_arrays{std::static_pointer_cast<arrow::FixedSizeListArray>(codes)};
  const auto params = rebuild_params(old_graph);
  auto job = [&] {
    return io::build_hnsw_index(index.metric_type(), params, row_ids, code_arrays,
                                {vectors->column(0)}, /*with_storage=*/true, pq);
  };
  // A thread of the CPU pool runs the job itself, because waiting there for another task of the
  // same pool could block with no worker left to run it. Otherwise get() waits for the result,
  // which also keeps the locals that job borrows alive until it ends.
  VRELL_ASSIGN_OR_RETURN(
      auto built, runtime::cpu_pool().on_worker_thread() ? job() : runtime::spawn_cpu(job).get());
  for (const auto& level : built.graph.levels()) out.levels.push_back(level.batch());
  out.metadata = built.graph.metadata();
  out.rows = built.storage->batch();
  return out;
}

// Partition p as stored when the map names none of its rows, else rebuilt.
Result<PreparedPartition> prepare(const dataset::Dataset& dataset, const std::string& column,
                                  const IVFIndex& index, const hnsw::HNSWIndex& graphs,
                                  const traits::RowIdMap& mapping,
                                  const vrell_index::vector::pq::ProductQuantizerPtr& pq,
                                  std::uint32_t p) {
  // The row ids and codes come from the partition storage and the graph from the index, so a
  // partition takes two loads.
  VRELL_ASSIGN_OR_RETURN(const auto rows, graphs.partition_storage()->load_partition(p));
  VRELL_ASSIGN_OR_RETURN(const auto loaded, index.load_partition(p, /*write_cache=*/false));
  const auto* partition = loaded->as_any().downcast<hnsw::HNSWIndex>();
  if (partition == nullptr) {
    return std::unexpected(Error::internal("an HNSW template loaded a partition of another kind"));
  }
  const auto ids = rows->row_ids();
  // One id in the map is enough to rebuild the partition, whether it is mapped to a new id or to
  // nothing.
  const bool changed =
      std::any_of(ids.begin(), ids.end(), [&](std::uint64_t id) { return mapping.contains(id); });
  if (changed) return rebuild(dataset, column, index, partition->hnsw(), *rows, mapping, pq);
  PreparedPartition out;
  for (const auto& level : partition->hnsw().levels()) out.levels.push_back(level.batch());
  out.metadata = partition->hnsw().metadata();
  // An empty partition leaves rows null, which tells the writing loop to add nothing to the
  // auxiliary file.
  if (rows->len() > 0) out.rows = rows->batch();
  return out;
}

}  // namespace

// Estimates build settings from the shape of the old graph, so that a rebuilt partition resembles
// it. An old graph whose longest neighbour list is 32 gives m_max 32, m 16 and ef_construction
// 100; with 64 they are 64, 32 and 128.
hnsw_lib::builder::HnswBuildParams rebuild_params(const hnsw_lib::HNSW& old_graph) {
  hnsw_lib::builder::HnswBuildParams params;
  const auto& levels = old_graph.levels();
  params.max_level = static_cast<std::uint16_t>(std::max<std::size_t>(levels.size(), 1));
  std::size_t longest = 0;
  for (const auto& level : levels) longest = std::max(longest, longest_neighbour_list(level));
  // The lower bound of 2 keeps m at 1 or more after the halving, even for a graph without any
  // edges.
  params.m_max = std::max<std::size_t>(longest, 2);
  params.m = params.m_max / 2;
  params.ef_construction = std::max<std::size_t>(100, 2 * params.m_max);
  params.extend_candidates = false;
  // Stays in force when there is no second level or when that level holds node 0 alone, as there
  // is then no ratio to measure.
  params.log_base = 16.0F;
  // Node 0 is on every level; the others reach level 1 with a chance near 1 / log_base.
  if (levels.size() >= 2 && levels[1].len() > 1) {
    // Node 0 is left out of the divisor: 1000 nodes below and 51 above give 1000 / 50 = 20. A tiny
    // upper level can distort this, as 100 nodes over 2 give 100, which the clamp cuts to 64.
    const float ratio =
        static_cast<float>(levels[0].len()) / static_cast<float>(levels[1].len() - 1);
    params.log_base = std::clamp(ratio, 2.0F, 64.0F);
  }
  params.use_select_heuristic = true;
  return params;
}

// Partitions are prepared in parallel and written here one at a time. Each adds one entry to the
// index model, one to the graph metadata and one to the auxiliary partitions, so the three lists
// stay aligned by partition number.
Result<void> remap_hnsw_index_files(const dataset::Dataset& dataset, std::string_view column,
                                    std::string_view new_uuid, const IVFIndex& index,
                                    const traits::RowIdMap& mapping) {
  const auto* graphs = index.sub_index()->as_any().downcast<hnsw::HNSWIndex>();
  if (graphs == nullptr) {
    return std::unexpected(Error::not_supported(
        "Remapping an IVF index whose sub-index is not an HNSW graph"));
  }
  const auto& storage = *graphs->partition_storage();
  const auto& meta = storage.metadata();
  // Cosine codes are L2 codes of normalised vectors; the quantiser is needed for its codebook
  // and sizes only.
  const auto pq_metric = index.metric_type() == DistanceType::Cosine ? DistanceType::L2
                                                                      : index.metric_type();
  VRELL_ASSIGN_OR_RETURN(
      vrell_index::vector::pq::ProductQuantizerPtr pq,
      vrell_index::vector::pq::ProductQuantizerImpl<arrow::FloatType>::try_new(
          static_cast<std::size_t>(meta.num_sub_vectors), meta.num_bits,
          static_cast<std::size_t>(meta.dimension), storage.codebook(), pq_metric));
  VRELL_ASSIGN_OR_RETURN(auto writers,
                         open_ivf_hnsw_writers(dataset, new_uuid, *pq, index.metric_type()));
  const std::string name(column);
  const auto partitions = static_cast<std::uint32_t>(index.ivf().num_partitions());
  Ivf remapped(index.ivf().centroids);
  io::HnswPartitions written;
  // Declared after everything its function borrows, so on an early return the window is destroyed
  // first. The limit bounds how many partitions are prepared ahead.
  fan_out::OrderedWindow<Result<PreparedPartition>> window(
      runtime::blocking_pool(), partitions, io::kMaxPartitionBuilds, [&](std::size_t p) {
        return prepare(dataset, name, index, *graphs, mapping, pq, static_cast<std::uint32_t>(p));
      });
  for (std::uint32_t p = 0; p < partitions; ++p) {
    auto next = window.next();
    // The window holds exactly as many items as this loop has turns, so next has a value here.
    VRELL_ASSIGN_OR_RETURN(auto prepared, std::move(*next));
    // Read before the levels are written, so that it is the start of this partition.
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t offset, writers.index.tell());
    VRELL_TRY(writers.index.write(prepared.levels));
    // The length is the graph's last level offset and not the number of rows, which is recorded
    // separately below. It has to be read before the metadata is moved away on the next line.
    remapped.add_partition(offset, static_cast<std::uint32_t>(prepared.metadata.level_offsets.back()));
    written.metadata.push_back(std::move(prepared.metadata));
    std::uint32_t rows = 0;
    if (prepared.rows) {
      rows = static_cast<std::uint32_t>(prepared.rows->num_rows());
      const BatchList batch{prepared.rows};
      VRELL_TRY(writers.aux.write(batch));
    }
    // Runs for empty partitions too, with 0 rows, to keep their place.
    written.aux.add_partition(rows);
  }
  return finish_ivf_hnsw_files(writers, remapped, written);
}

}  // namespace vrell::index::vector::ivf
