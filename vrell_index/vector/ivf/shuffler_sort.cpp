// The shuffler's sort and load steps, and shuffle_dataset over all of them.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>

#include <chrono>

#include "platform/log/log.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/ivf/shuffler_internal.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_table/format/self_describing.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell_index::vector::ivf::shuffler {

using vrell_core::Error;
using vrell_core::Result;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {
// Upper bound on batch reads in flight for one group; write_partitioned_shuffles runs several
// groups at once, so the reads in flight can reach 16 times its concurrency argument.
constexpr std::size_t kReadsPerGroup = 16;
constexpr std::size_t kStreamReadAhead = 4;

// Reads all rows and all columns of one batch, since the reader's own schema serves as the
// projection. Both the sort step and SortedFileStream go through it.
Result<std::shared_ptr<arrow::RecordBatch>> read_whole_batch(
    const vrell_file::reader::FileReader& reader, std::uint64_t batch) {
  // The narrowing keeps the value: batch indices here stay below num_batches(), which is itself a
  // signed count clamped at zero before use.
  return reader.read_batch(static_cast<std::int32_t>(batch), vrell_io::ReadBatchParams::full(),
                           reader.schema());
}

/// The checked UInt32 partition ids of a non-empty batch.
Result<std::shared_ptr<arrow::UInt32Array>> partition_ids(const arrow::RecordBatch& batch,
                                                          std::uint32_t num_partitions) {
  // The checks run from cheap to costly and each relies on the one before: the column exists, its
  // type makes the cast below valid, no slot is null, and then every value is in range.
  const auto column = batch.GetColumnByName(std::string(kPartIdColumn));
  if (column == nullptr) return std::unexpected(Error::io("Partition ID column not found"));
  if (column->type_id() != arrow::Type::UINT32) {
    return std::unexpected(
        Error::index("partition ID column is not of type UInt32: " + column->type()->ToString()));
  }
  auto ids = std::static_pointer_cast<arrow::UInt32Array>(column);
  // Nulls are refused before any value is read, because the value slot under a null says nothing
  // about the row's partition.
  if (ids->null_count() > 0) {
    return std::unexpected(
        Error::index(fmt::format("{} rows to shuffle have no partition id", ids->null_count())));
  }
  // split_batch uses these ids directly as indices into a vector of num_partitions lists, so one
  // id out of range would write outside it. With 4 partitions, id 3 passes and id 4 is an error.
  for (std::int64_t r = 0; r < ids->length(); ++r) {
    if (ids->Value(r) >= num_partitions) {
      return std::unexpected(
          Error::index(fmt::format("partition id {} is out of range: the shuffle has {} partitions",
                                   ids->Value(r), num_partitions)));
    }
  }
  return ids;
}

/// Sorts one batch by partition id and appends its runs, as slices, to the lists.
Result<void> split_batch(const BatchPtr& batch, std::uint32_t num_partitions,
                         std::vector<std::vector<BatchPtr>>& lists) {
  // Validation comes first, so a bad batch fails before any list has been touched by it.
  VRELL_ASSIGN_OR_RETURN(const auto ids, partition_ids(*batch, num_partitions));
  // Has to precede SortIndices and Take, which find their kernels through Arrow's compute function
  // registry.
  if (const auto ready = vrell_arrow::ensure_compute_initialized(); !ready.ok()) {
    return std::unexpected(Error::arrow_from(ready));
  }
  auto order = arrow::compute::SortIndices(*ids);
  if (!order.ok()) return std::unexpected(Error::arrow_from(order.status()));
  // Applies the id order to whole rows, so all the other columns move along with the partition id.
  auto taken = arrow::compute::Take(batch, *order);
  if (!taken.ok()) return std::unexpected(Error::arrow_from(taken.status()));
  const BatchPtr sorted = taken->record_batch();
  const auto& sorted_ids =
      static_cast<const arrow::UInt32Array&>(*sorted->GetColumnByName(std::string(kPartIdColumn)));
  // `run` is the first row of the current run of equal ids. Sorted ids 0, 2, 2 give Slice(0, 1)
  // for list 0 and Slice(1, 2) for list 2; partition 1 gets nothing.
  std::int64_t run = 0;
  // Goes one step past the last row so that the final run is closed too. The length test must stay
  // first in the condition, as it keeps Value(r) from reading beyond the array.
  for (std::int64_t r = 1; r <= sorted_ids.length(); ++r) {
    if (r == sorted_ids.length() || sorted_ids.Value(r) != sorted_ids.Value(run)) {
      // A slice shares the sorted batch's buffers and copies no rows, so one small slice keeps the
      // memory of its whole batch alive.
      lists[sorted_ids.Value(run)].push_back(sorted->Slice(run, r - run));
      run = r;
    }
  }
  return {};
}

/// The batches of one sorted file, read 4 ahead once the stream is first polled.
class SortedFileStream final : public vrell_io::stream::RecordBatchStream {
 public:
  SortedFileStream(std::shared_ptr<ShuffleDirectory> directory,
                   std::shared_ptr<const vrell_file::reader::FileReader> reader)
      : directory_(std::move(directory)),
        reader_(std::move(reader)),
        schema_(reader_->schema().to_arrow()) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  std::optional<Result<BatchPtr>> next() override {
    // The window is built on the first call, so a stream that is opened but not polled starts no
    // reads.
    if (!window_) {
      const auto count = static_cast<std::size_t>(std::max(reader_->num_batches(), 0));
      window_ = std::make_unique<fan_out::OrderedWindow<Result<BatchPtr>>>(
          runtime::blocking_pool(), count, kStreamReadAhead,
          [reader = reader_](std::size_t i) { return read_whole_batch(*reader, i); });
    }
    return window_->next();
  }

 private:
  std::shared_ptr<ShuffleDirectory> directory_;  // outlives the reader and the window
  std::shared_ptr<const vrell_file::reader::FileReader> reader_;
  std::shared_ptr<arrow::Schema> schema_;
  // Null until the first next(). Declared last, therefore destroyed first, ahead of the reader and
  // the directory.
  std::unique_ptr<fan_out::OrderedWindow<Result<BatchPtr>>> window_;
};

Result<vrell_io::client::Path> file_path(const ShuffleDirectory& directory, std::string_view name) {
  return directory.path().child(name);
}

}  // namespace

namespace internal {

// Counterpart of open_file: the ManifestDescribing passed to the writer is what makes the file
// self-describing, and open_file relies on that to read it without being given a schema.
Result<vrell_file::writer::FileWriter> create_file(const ShuffleDirectory& directory,
                                                   std::string_view name,
                                                   const std::shared_ptr<arrow::Schema>& schema) {
  VRELL_ASSIGN_OR_RETURN(const auto path, file_path(directory, name));
  VRELL_ASSIGN_OR_RETURN(auto engine_schema,
                         vrell_core::datatypes::schema::Schema::from_arrow(*schema));
  VRELL_ASSIGN_OR_RETURN(auto object_writer,
                         vrell_io::object_store::ObjectStore::local().create(path));
  return vrell_file::writer::FileWriter::with_object_writer(
      std::move(object_writer), std::move(engine_schema), {},
      std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
}

Result<vrell_file::reader::FileReader> open_file(const ShuffleDirectory& directory,
                                                 std::string_view name) {
  VRELL_ASSIGN_OR_RETURN(const auto path, file_path(directory, name));
  return vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described(
      vrell_io::object_store::ObjectStore::local(), path, nullptr);
}

}  // namespace internal

// Opens every unsorted file just to count its batches. Position i of the result belongs to
// unsorted_[i], so an empty file must still contribute a 0; group_ranges and shuffle_to_partitions
// depend on that alignment.
Result<std::vector<std::uint64_t>> IvfShuffler::total_batches() const {
  std::vector<std::uint64_t> counts;
  for (const auto& name : unsorted_) {
    VRELL_ASSIGN_OR_RETURN(const auto reader, internal::open_file(*directory_, name));
    // The clamp keeps a negative count from turning into a huge unsigned number.
    counts.push_back(static_cast<std::uint64_t>(std::max(reader.num_batches(), 0)));
  }
  return counts;
}

// Treats the files as one long sequence of batches and cuts out a window. For counts {3, 0, 4},
// start 2 and size 4, the end is 6 and the ranges are file 0 [2, 3) and file 2 [0, 3), four
// batches together.
std::vector<BatchRange> IvfShuffler::group_ranges(const std::vector<std::uint64_t>& counts,
                                                  std::uint64_t start, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const auto n : counts) total += n;
  const std::uint64_t end = std::min(start + size, total);
  std::vector<BatchRange> ranges;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::uint64_t n = counts[i];
    // Keeps files that overlap the window. `offset < end` also guarantees that the unsigned `end -
    // offset` below cannot wrap.
    if (n > 0 && offset < end && start < offset + n) {
      ranges.push_back({i, start > offset ? start - offset : 0, std::min(end - offset, n)});
    }
    offset += n;
  }
  return ranges;
}

// Holds all rows of the given ranges in memory, so the group size and the number of concurrent
// groups set the memory needed. Within a partition, slices follow the order of the ranges and of
// the batches in them.
Result<std::vector<std::vector<BatchPtr>>> IvfShuffler::shuffle_to_partitions(
    const std::vector<BatchRange>& ranges) const {
  // One list per partition, including those that stay empty, so that a list's index is its
  // partition id.
  std::vector<std::vector<BatchPtr>> lists(num_partitions_);
  ZORV_INFO(kLogTarget, "Shuffling into memory");
  for (const auto& range : ranges) {
    VRELL_ASSIGN_OR_RETURN(const auto reader,
                           internal::open_file(*directory_, unsorted_.at(range.file)));
    const auto file_batches = std::max(reader.num_batches(), 0);
    // The callback refers to `reader` by reference; the window is declared after it and is thus
    // destroyed before it, on the early error returns as well.
    fan_out::OrderedWindow<Result<BatchPtr>> window(runtime::blocking_pool(),
                                                    range.last - range.first, kReadsPerGroup,
                                                    [&reader, first = range.first](std::size_t i) {
                                                      // Window positions count from 0, while the file's
                                                      // batch indices start at the range's first batch.
                                                      return read_whole_batch(reader, first + i);
                                                    });
    for (std::size_t k = 0; auto item = window.next(); ++k) {
      if (k % 100 == 0) ZORV_INFO(kLogTarget, "Shuffle Progress {}/{}", k, file_batches);
      if (!*item) return std::unexpected(std::move(*item).error());
      // A batch without rows has no run to add, so it skips the id checks and the sort.
      if ((**item)->num_rows() == 0) continue;
      VRELL_TRY(split_batch(**item, num_partitions_, lists));
    }
  }
  return lists;
}

// Sorts and writes one group. The name carries the group's first global batch, so groups running
// at the same time write to different files. Any error returns before the name does, so a returned
// name stands for a finished file.
Result<std::string> IvfShuffler::write_group(const std::vector<std::uint64_t>& counts,
                                             std::uint64_t start, std::uint64_t size) const {
  VRELL_ASSIGN_OR_RETURN(const auto lists,
                         shuffle_to_partitions(group_ranges(counts, start, size)));
  const auto first =
      std::find_if(lists.begin(), lists.end(), [](const auto& l) { return !l.empty(); });
  if (first == lists.end()) return std::unexpected(Error::io("empty input to shuffle"));
  const std::string name = fmt::format("sorted_{}.vrell", start);
  // The file's schema is taken from the first slice found, since the group has no other
  // description of its columns at this point.
  VRELL_ASSIGN_OR_RETURN(auto writer,
                         internal::create_file(*directory_, name, first->front()->schema()));
  // Walks the lists by index, which yields ascending partition ids; empty partitions leave no
  // batch, so a batch's position in the file is not its partition id.
  for (const auto& list : lists) {
    if (!list.empty()) {
      VRELL_TRY(writer.write(list));
    }
  }
  VRELL_TRY(writer.finish());
  return name;
}

Result<std::vector<std::string>> IvfShuffler::write_partitioned_shuffles(
    std::size_t shuffle_partition_batches, std::size_t shuffle_partition_concurrency) const {
  // Must come before the group count, which divides by the batch count.
  if (shuffle_partition_batches == 0 || shuffle_partition_concurrency == 0) {
    return std::unexpected(Error::invalid_input(
        "shuffle_partition_batches and shuffle_partition_concurrency must be positive"));
  }
  VRELL_ASSIGN_OR_RETURN(const auto counts, total_batches());
  std::uint64_t total = 0;
  for (const auto n : counts) total += n;
  const std::uint64_t size = shuffle_partition_batches;
  // Rounds up so that a partial last group is kept: 10 batches in groups of 4 give 3 groups
  // starting at 0, 4 and 8, and group_ranges cuts the last one to 2 batches.
  const std::size_t groups = static_cast<std::size_t>((total + size - 1) / size);
  // in_order returns the results by group index whatever order the groups finish in, which keeps
  // the names in ascending start order.
  return fan_out::in_order(runtime::blocking_pool(), groups, shuffle_partition_concurrency,
                           [&](std::size_t g) { return write_group(counts, g * size, size); });
}

Result<std::vector<vrell_io::stream::BoxedRecordBatchStream>>
IvfShuffler::load_partitioned_shuffles(const std::vector<std::string>& names) const {
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  for (const auto& name : names) {
    VRELL_ASSIGN_OR_RETURN(auto reader, internal::open_file(*directory_, name));
    // Each stream takes a share of the directory, so a temporary one still exists after the
    // IvfShuffler itself is gone, as happens when shuffle_dataset returns.
    streams.push_back(std::make_unique<SortedFileStream>(
        directory_, std::make_shared<const vrell_file::reader::FileReader>(std::move(reader))));
  }
  return streams;
}

namespace {
// Runs a step and logs its duration, only if it succeeded; an error passes through unlogged. The
// step may return anything that tests true on success, Result<void> included.
template <typename F>
auto timed(std::string_view what, F&& step) {
  const auto started = std::chrono::steady_clock::now();
  auto out = step();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  if (out) ZORV_INFO(kLogTarget, "{}{:.6f}s", what, elapsed.count());
  return out;
}
}  // namespace

// The steps depend on each other: the unsorted names must be set, by the assign step or from the
// caller's buffers, before sorting, and the sorted names are what the load step opens.
Result<std::vector<vrell_io::stream::BoxedRecordBatchStream>> shuffle_dataset(
    BatchResultStream& data, const std::string& column, std::shared_ptr<const Ivf> ivf,
    std::shared_ptr<const PartitionMap> precomputed_partitions, std::uint32_t num_partitions,
    std::size_t shuffle_partition_batches, std::size_t shuffle_partition_concurrency,
    std::optional<ShuffleBuffers> precomputed_shuffle_buffers) {
  std::optional<IvfShuffler> shuffler;
  if (precomputed_shuffle_buffers) {
    // Passing a directory makes the shuffler borrow it, so the caller's files remain after the
    // streams are dropped.
    VRELL_ASSIGN_OR_RETURN(
        shuffler, IvfShuffler::try_new(num_partitions, precomputed_shuffle_buffers->directory));
    shuffler->set_unsorted_buffers(precomputed_shuffle_buffers->names);
  } else {
    VRELL_ASSIGN_OR_RETURN(shuffler, IvfShuffler::try_new(num_partitions, std::nullopt));
    VRELL_TRY(timed("wrote unstored stream in ", [&] {
      return shuffler->write_assigned_stream(data, column, std::move(ivf),
                                             std::move(precomputed_partitions));
    }));
  }
  // The logged time covers counting the batches and sorting and writing all groups.
  VRELL_ASSIGN_OR_RETURN(const auto names, timed("counted partition sizes in ", [&] {
                           return shuffler->write_partitioned_shuffles(
                               shuffle_partition_batches, shuffle_partition_concurrency);
                         }));
  // Only the opening of the sorted files is timed here; their batches are read later, when the
  // streams are polled.
  return timed("merged partitioned shuffles in ",
               [&] { return shuffler->load_partitioned_shuffles(names); });
}

}  // namespace vrell_index::vector::ivf::shuffler
