#pragma once
// Rewriting an IVF_PQ index file under a new id after row ids changed: every partition of the
// old file is loaded, its row ids are passed through the row-id map (rows mapped to nothing
// disappear with their codes) and it is written to the new file in partition order; centroids,
// quantiser and surviving codes are carried over unchanged, nothing is trained or coded again.
// A partition whose rows all went keeps its place with length 0.
//
// Up to one partition per logical CPU is loaded and remapped at a time on the blocking pool,
// finished partitions taken in partition order; writing is sequential on the caller's thread.
// Memory holds at most the partitions in flight or waiting for an earlier one.
//
// Thread-safety: one rewrite per new id; the old file and the opened index are only read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell/index/vector/traits.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/pb/index.hpp"
#include "vrell_io/traits.hpp"

namespace vrell::index::vector::ivf {

/// The work for one partition.
class RemapPageTask {
 public:
  RemapPageTask(std::uint64_t offset, std::uint32_t length) : offset_(offset), length_(length) {}

  std::uint64_t offset() const { return offset_; }
  std::uint32_t length() const { return length_; }
  /// The loaded and remapped partition; null until load_and_remap has run.
  const traits::VectorIndex* page() const { return page_.get(); }

  /// Loads the partition through `index`'s sub-index and remaps its row ids.
  /// Errors: the sub-index's load and remap (Index "Remapping HNSW in this way not supported"
  /// for a graph sub-index).
  [[nodiscard]] Result<RemapPageTask> load_and_remap(traits::ReaderPtr reader,
                                                     const IVFIndex& index,
                                                     const traits::RowIdMap& mapping) &&;

  /// Appends the writer's position and the page's row count to `ivf` and writes the page's codes,
  /// then its row ids. Errors: Internal "Load was not called"; Internal "Generic index writing
  /// not supported yet" for a page that is not a PQ sub-index; Index for more than 4,294,967,295
  /// rows; the writer's.
  [[nodiscard]] Result<void> write(vrell_io::traits::Writer& writer, Ivf& ivf) &&;

 private:
  std::uint64_t offset_;
  std::uint32_t length_;
  std::unique_ptr<traits::VectorIndex> page_;
};

/// One task per partition, pairing offsets[i] with lengths[i] (the shorter list decides).
std::vector<RemapPageTask> generate_remap_tasks(const std::vector<std::uint64_t>& offsets,
                                                const std::vector<std::uint32_t>& lengths);

/// Writes base/_indices/<new_uuid>/index.idx from `index` (whose file is
/// base/_indices/<old_uuid>/index.idx): the remapped partitions, then the message (name, column,
/// `dataset_version`, the old distance type, centroids and quantiser) and the footer.
/// Errors: the paths' and the store's; the tasks'; NotSupported "Remapping a non-pq sub-index";
/// write_index_file's.
[[nodiscard]] Result<void> remap_index_file(const dataset::Dataset& dataset,
                                            std::string_view old_uuid, std::string_view new_uuid,
                                            std::uint64_t dataset_version, const IVFIndex& index,
                                            const traits::RowIdMap& mapping, std::string name,
                                            std::string column,
                                            std::vector<vrell_index::pb::Transform> transforms);

}  // namespace vrell::index::vector::ivf
