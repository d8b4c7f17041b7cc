#pragma once
// `vrell_index::vector::ivf::shuffler`: regroups the rows of an IVF index build by partition
// through temporary data files on the local disk.
//
//   1. assign: every input batch is transformed by the IVF model (partition ids, residuals, PQ
//      codes) on the CPU pool, at most processor_count() at once, and written in completion
//      order as one batch of "unsorted.vrell" (zero-row batches included);
//   2. sort: the unsorted batches are cut into groups of `shuffle_partition_batches`; each group
//      is split by partition and written to "sorted_<first batch>.vrell", one batch per
//      non-empty partition in ascending id order; at most `shuffle_partition_concurrency` groups
//      at once, 16 reads in flight per group;
//   3. load: one stream per sorted file, in start order, reading 4 batches ahead.
//
// Temporary directory: made with mkdtemp (mode 0700) in the system's temporary directory, owned
// by the shuffler and shared by the returned streams; it is removed recursively after the last
// of them is dropped, or when the shuffle fails. A caller's directory is never removed.
//
// Partition ids must be below num_partitions and not null: ids from a precomputed map or from
// precomputed shuffle files are checked (Index error) before they index anything.
//
// Thread-safety: one shuffle_dataset call per shuffler; the returned streams are independent,
// each used by one consumer at a time.

#include <arrow/record_batch.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/stream.hpp"

namespace vrell_index::vector::ivf::shuffler {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using BatchResultStream = vrell_core::utils::stream::Stream<vrell_core::Result<BatchPtr>>;
using PartitionMap = std::unordered_map<std::uint64_t, std::uint32_t>;

inline constexpr std::string_view kUnsortedName = "unsorted.vrell";

/// Precomputed unsorted files: a directory and the names of the files in it.
struct ShuffleBuffers {
  std::filesystem::path directory;
  std::vector<std::string> names;
};

/// A directory of shuffle files; removed with everything in it when the last owner drops it,
/// unless it belongs to a caller.
class ShuffleDirectory {
 public:
  /// A new directory. Errors: IO with the system's error; IO "failed to get buffer path in
  /// shuffler: <reason>".
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<ShuffleDirectory>> make_temporary();
  /// The caller's directory, kept. Errors: IO "failed to get buffer path in shuffler: ...".
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<ShuffleDirectory>> borrow(
      std::filesystem::path directory);
  ~ShuffleDirectory();
  ShuffleDirectory(const ShuffleDirectory&) = delete;
  ShuffleDirectory& operator=(const ShuffleDirectory&) = delete;

  const std::filesystem::path& local_path() const { return local_; }
  const vrell_io::client::Path& path() const { return path_; }

 private:
  ShuffleDirectory(std::filesystem::path local, vrell_io::client::Path path, bool owned)
      : local_(std::move(local)), path_(std::move(path)), owned_(owned) {}
  std::filesystem::path local_;
  vrell_io::client::Path path_;
  bool owned_;
};

/// A range of consecutive batches [first, last) of unsorted file `file`.
struct BatchRange {
  std::size_t file = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const BatchRange&) const = default;
};

class IvfShuffler {
 public:
  /// Over `output_dir`, or a new temporary directory. Errors: ShuffleDirectory's; InvalidInput
  /// "num_partitions must be positive".
  [[nodiscard]] static vrell_core::Result<IvfShuffler> try_new(
      std::uint32_t num_partitions, std::optional<std::filesystem::path> output_dir);

  void set_unsorted_buffers(std::vector<std::string> names) { unsorted_ = std::move(names); }
  const std::vector<std::string>& unsorted_buffers() const { return unsorted_; }
  const std::shared_ptr<ShuffleDirectory>& directory() const { return directory_; }

  /// Writes "unsorted.vrell", one file batch per item. Errors: IO "empty stream"; IO with the
  /// first item's error text; IO "row ID column not found" / "partition ID column not found";
  /// later items' errors and the writer's (the name is not recorded then).
  [[nodiscard]] vrell_core::Result<void> write_unsorted_stream(BatchResultStream& stream);
  /// write_unsorted_stream of the IVF transform of every item of `data`, computed on the CPU
  /// pool in completion order (see the file comment); `precomputed` (when not empty) gives the
  /// partitions of the rows it lists and drops the others.
  [[nodiscard]] vrell_core::Result<void> write_assigned_stream(
      BatchResultStream& data, const std::string& column, std::shared_ptr<const Ivf> ivf,
      std::shared_ptr<const PartitionMap> precomputed);

  /// Batches per unsorted file. Errors: the readers'.
  [[nodiscard]] vrell_core::Result<std::vector<std::uint64_t>> total_batches() const;
  /// The sorted files, names in ascending start order. Errors: InvalidInput for a zero count;
  /// IO "empty input to shuffle"; shuffle_to_partitions'; the writers'.
  [[nodiscard]] vrell_core::Result<std::vector<std::string>> write_partitioned_shuffles(
      std::size_t shuffle_partition_batches, std::size_t shuffle_partition_concurrency) const;
  /// One list of batch slices per partition. Errors: the readers'; "Partition ID column not
  /// found"; Index for a null id or one at or above num_partitions; Arrow for sort or take.
  [[nodiscard]] vrell_core::Result<std::vector<std::vector<BatchPtr>>> shuffle_to_partitions(
      const std::vector<BatchRange>& ranges) const;
  /// One stream per name, each owning its reader and sharing the directory. Errors: the readers'.
  [[nodiscard]] vrell_core::Result<std::vector<vrell_io::stream::BoxedRecordBatchStream>>
  load_partitioned_shuffles(const std::vector<std::string>& names) const;

  /// The ranges covering global batches [start, min(start + size, total)).
  static std::vector<BatchRange> group_ranges(const std::vector<std::uint64_t>& counts,
                                              std::uint64_t start, std::uint64_t size);

 private:
  IvfShuffler(std::uint32_t num_partitions, std::shared_ptr<ShuffleDirectory> directory)
      : num_partitions_(num_partitions), directory_(std::move(directory)) {}
  [[nodiscard]] vrell_core::Result<std::string> write_group(
      const std::vector<std::uint64_t>& counts, std::uint64_t start, std::uint64_t size) const;

  std::uint32_t num_partitions_;
  std::shared_ptr<ShuffleDirectory> directory_;
  std::vector<std::string> unsorted_;
};

/// Regroups `data` by partition (see the file comment). With `precomputed_shuffle_buffers` the
/// input, column, model and map are not used and `data` is never read. Errors: every step's.
[[nodiscard]] vrell_core::Result<std::vector<vrell_io::stream::BoxedRecordBatchStream>>
shuffle_dataset(BatchResultStream& data, const std::string& column, std::shared_ptr<const Ivf> ivf,
                std::shared_ptr<const PartitionMap> precomputed_partitions,
                std::uint32_t num_partitions, std::size_t shuffle_partition_batches,
                std::size_t shuffle_partition_concurrency,
                std::optional<ShuffleBuffers> precomputed_shuffle_buffers);

}  // namespace vrell_index::vector::ivf::shuffler
