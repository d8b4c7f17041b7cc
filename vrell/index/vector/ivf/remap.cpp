/*
 * Rewrites an index file by remapping its partitions in parallel and appending them one by one to
 * the new file. Each partition is a task that is consumed step by step: load_and_remap fills its
 * page on a pool thread, then write, on the caller's thread, stores the page and records its
 * position and row count in the new model. The metadata goes out last because it contains the
 * positions collected on the way.
 */
#include "vrell/index/vector/ivf/remap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_io/encodings/plain.hpp"
#include "vrell_io/object_writer.hpp"

namespace vrell::index::vector::ivf {

using vrell_core::Error;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

Result<vrell_io::client::Path> index_file_path(const dataset::Dataset& dataset,
                                               std::string_view uuid) {
  VRELL_ASSIGN_OR_RETURN(auto dir, dataset.base.child(vrell_index::index_file::kIndicesDir));
  VRELL_ASSIGN_OR_RETURN(dir, dir.child(uuid));
  return dir.child(vrell_index::index_file::kIndexFile);
}

}  // namespace

Result<RemapPageTask> RemapPageTask::load_and_remap(traits::ReaderPtr reader, const IVFIndex& index,
                                                    const traits::RowIdMap& mapping) && {
  VRELL_ASSIGN_OR_RETURN(page_, index.sub_index()->load(std::move(reader), offset_, length_));
  // The remap works on the loaded page. length_ keeps the old row count even if rows disappear, so
  // write counts the page's own row ids instead.
  VRELL_TRY(page_->remap(mapping));
  // The page is held by a unique_ptr, so the task can only be moved on to the next step, not
  // copied.
  return std::move(*this);
}

Result<void> RemapPageTask::write(vrell_io::traits::Writer& writer, Ivf& ivf) && {
  if (page_ == nullptr) return std::unexpected(Error::internal("Load was not called"));
  const auto* pq = page_->as_any().downcast<pq::PQIndex>();
  if (pq == nullptr) {
    return std::unexpected(Error::internal("Generic index writing not supported yet"));
  }
  // A page without a row-id array counts as empty.
  const std::uint64_t rows = pq->row_ids() == nullptr ? 0 : pq->row_ids()->length();
  // Lengths are stored in 32 bits; without this test the cast below would drop the upper bits of a
  // larger count.
  if (rows > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        Error::index(fmt::format("a remapped partition has {} rows, more than {}", rows,
                                 std::numeric_limits<std::uint32_t>::max())));
  }
  // Has to be read before anything of this partition is written, since it marks where the codes
  // begin.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer.tell());
  // Recorded even for zero rows: entry i of the model belongs to centroid i, and a missing entry
  // would shift all later partitions.
  ivf.add_partition(position, static_cast<std::uint32_t>(rows));
  if (rows == 0) return {};
  const std::vector<std::shared_ptr<arrow::Array>> codes = {pq->code()};
  const std::vector<std::shared_ptr<arrow::Array>> ids = {pq->row_ids()};
  // Only the start of the codes is recorded, so the row ids have to follow them directly.
  VRELL_TRY(vrell_io::encodings::plain::PlainEncoder::write(writer, codes));
  VRELL_TRY(vrell_io::encodings::plain::PlainEncoder::write(writer, ids));
  return {};
}

std::vector<RemapPageTask> generate_remap_tasks(const std::vector<std::uint64_t>& offsets,
                                                const std::vector<std::uint32_t>& lengths) {
  // With 4 offsets and 3 lengths, 3 tasks are made and the last offset is ignored.
  const std::size_t count = std::min(offsets.size(), lengths.size());
  std::vector<RemapPageTask> tasks;
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tasks.emplace_back(offsets[i], lengths[i]);
  return tasks;
}

Result<void> remap_index_file(const dataset::Dataset& dataset, std::string_view old_uuid,
                              std::string_view new_uuid, std::uint64_t dataset_version,
                              const IVFIndex& index, const traits::RowIdMap& mapping,
                              std::string name, std::string column,
                              std::vector<vrell_index::pb::Transform> transforms) {
  VRELL_ASSIGN_OR_RETURN(const auto old_path, index_file_path(dataset, old_uuid));
  VRELL_ASSIGN_OR_RETURN(const auto new_path, index_file_path(dataset, new_uuid));
  VRELL_ASSIGN_OR_RETURN(std::shared_ptr<const vrell_io::traits::Reader> reader,
                         dataset.object_store->open(old_path));
  VRELL_ASSIGN_OR_RETURN(auto writer, dataset.object_store->create(new_path));

  auto tasks = generate_remap_tasks(index.ivf().offsets, index.ivf().lengths);
  Ivf remapped(index.ivf().centroids);
  remapped.offsets.reserve(tasks.size());
  remapped.lengths.reserve(tasks.size());
  {
    // The function runs on pool threads and borrows tasks, reader and mapping by reference, so
    // they are declared outside this scope and outlive the window. Each task is moved out of its
    // slot, so an index may be run only once.
    fan_out::OrderedWindow<Result<RemapPageTask>> loads(
        runtime::blocking_pool(), tasks.size(), runtime::processor_count(),
        [&](std::size_t i) { return std::move(tasks[i]).load_and_remap(reader, index, mapping); });
    // Results arrive in task order whatever order the loads finish in, which lets write simply
    // append to the model. A failed load or write ends the rewrite before the metadata is written.
    while (auto loaded = loads.next()) {
      VRELL_ASSIGN_OR_RETURN(auto task, std::move(*loaded));
      VRELL_TRY(std::move(task).write(*writer, remapped));
    }
  }
  const auto* pq = index.sub_index()->as_any().downcast<pq::PQIndex>();
  if (pq == nullptr) {
    return std::unexpected(Error::not_supported("Remapping a non-pq sub-index"));
  }
  IvfPQIndexMetadata metadata;
  metadata.name = std::move(name);
  metadata.column = std::move(column);
  // Read while remapped still owns its centroids; after the move into metadata.ivf below it would
  // report 0.
  metadata.dimension = static_cast<std::uint32_t>(remapped.dimension());
  metadata.dataset_version = dataset_version;
  metadata.metric_type = index.metric_type();
  metadata.ivf = std::move(remapped);
  metadata.pq = pq->pq();
  metadata.transforms = std::move(transforms);
  return write_index_file(*writer, metadata);
}

}  // namespace vrell::index::vector::ivf
