// The shuffle directory, the shuffler's construction and the unsorted file: written from a
// stream, or from the IVF transform of the input computed on the CPU pool in completion order.
#include "vrell_index/vector/ivf/shuffler.hpp"

#include <arrow/api.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/log/log.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_index/vector/ivf/shuffler_internal.hpp"
#include "vrell_index/vector/transform.hpp"

namespace vrell_index::vector::ivf::shuffler {

using vrell_core::Error;
using vrell_core::Result;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

// Converts a local path to the object store's form and reports a failed conversion as an IO error,
// so both factories below fail in the same way.
Result<vrell_io::client::Path> store_path(const std::filesystem::path& local) {
  auto path = vrell_io::client::Path::from_filesystem_path(local);
  if (!path) {
    return std::unexpected(
        Error::io("failed to get buffer path in shuffler: " + path.error().to_string()));
  }
  return std::move(*path);
}

}  // namespace

Result<std::shared_ptr<ShuffleDirectory>> ShuffleDirectory::make_temporary() {
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(Error::from_error_code(error));
  // mkdtemp overwrites the six X characters in place, so the string must be mutable, and after the
  // call it holds the real directory name.
  std::string pattern = (base / "vrell-shuffle-XXXXXX").string();
  // mkdtemp makes a new directory of mode 0700 or fails, so nothing planted is ever reused.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(Error::from_os_error(errno));
  std::filesystem::path local(pattern);
  auto path = store_path(local);
  // No ShuffleDirectory exists yet whose destructor could clean up, so the new directory is
  // removed by hand before the error is returned.
  if (!path) {
    std::filesystem::remove_all(local, error);
    return std::unexpected(std::move(path).error());
  }
  return std::shared_ptr<ShuffleDirectory>(
      new ShuffleDirectory(std::move(local), std::move(*path), true));
}

// The false flag marks the directory as not owned, so its contents stay on disk after the last
// handle is gone. The store path is derived before directory is moved from.
Result<std::shared_ptr<ShuffleDirectory>> ShuffleDirectory::borrow(
    std::filesystem::path directory) {
  VRELL_ASSIGN_OR_RETURN(auto path, store_path(directory));
  return std::shared_ptr<ShuffleDirectory>(
      new ShuffleDirectory(std::move(directory), std::move(path), false));
}

ShuffleDirectory::~ShuffleDirectory() {
  if (!owned_) return;
  // remove_all unlinks symbolic links without following them.
  std::error_code ignored;
  // The error_code overload reports failures without throwing a filesystem error out of the
  // destructor; a failed removal is ignored and may leave files behind.
  std::filesystem::remove_all(local_, ignored);
}

// Without an output directory, the shuffle files live only as long as the last handle on the
// temporary directory, so it must be held while they are still being read.
Result<IvfShuffler> IvfShuffler::try_new(std::uint32_t num_partitions,
                                         std::optional<std::filesystem::path> output_dir) {
  if (num_partitions == 0) {
    return std::unexpected(Error::invalid_input("num_partitions must be positive"));
  }
  std::shared_ptr<ShuffleDirectory> directory;
  if (output_dir) {
    VRELL_ASSIGN_OR_RETURN(directory, ShuffleDirectory::borrow(std::move(*output_dir)));
  } else {
    VRELL_ASSIGN_OR_RETURN(directory, ShuffleDirectory::make_temporary());
  }
  return IvfShuffler(num_partitions, std::move(directory));
}

namespace {

/// "unsorted.vrell" as its batches arrive; the first one decides the schema.
class UnsortedWriter {
 public:
  // Keeps only a reference, so the directory must outlive the writer.
  explicit UnsortedWriter(const ShuffleDirectory& directory) : directory_(directory) {}

  // An error in the first item is rewrapped as an IO error with the same message; once the file is
  // open, a later error is passed on unchanged.
  Result<void> add(Result<BatchPtr> item) {
    if (!writer_) {
      if (!item) return std::unexpected(Error::io(item.error().message()));
      VRELL_TRY(open(**item));
    }
    if (!item) return std::unexpected(std::move(item).error());
    // The batch needs a named variable because the span of one element points at it during the
    // write.
    const BatchPtr batch = std::move(*item);
    return writer_->write(std::span(&batch, 1));
  }

  // A file is opened only by a first good batch, so a stream that gave none ends here with an
  // error and not with an empty file.
  Result<void> finish() {
    if (!writer_) return std::unexpected(Error::io("empty stream"));
    VRELL_TRY(writer_->finish());
    return {};
  }

 private:
  // Only the first batch is checked for the two id columns, and its schema becomes the file's. The
  // checks come before create_file, so a batch without them creates nothing; writer_ is set only
  // once creation has succeeded.
  Result<void> open(const arrow::RecordBatch& first) {
    const auto& schema = *first.schema();
    if (schema.GetFieldByName(std::string(kRowIdColumn)) == nullptr) {
      return std::unexpected(Error::io("row ID column not found"));
    }
    if (schema.GetFieldByName(std::string(kPartIdColumn)) == nullptr) {
      return std::unexpected(Error::io("partition ID column not found"));
    }
    VRELL_ASSIGN_OR_RETURN(auto writer,
                           internal::create_file(directory_, kUnsortedName, first.schema()));
    writer_.emplace(std::move(writer));
    return {};
  }

  const ShuffleDirectory& directory_;
  std::optional<vrell_file::writer::FileWriter> writer_;
};

/// The map's partitions as the last column; rows it does not list are dropped.
Result<BatchPtr> assign_from_map(const arrow::RecordBatch& batch, const PartitionMap& map) {
  const auto row_ids = batch.GetColumnByName(std::string(kRowIdColumn));
  if (row_ids == nullptr || row_ids->type_id() != arrow::Type::UINT64) {
    return std::unexpected(Error::index("column does not exist"));
  }
  // The map lookup gives each input row one entry in parts, null when the row is not listed, so
  // that the new column has the batch's length. With ids [5, null, 9] and a map {5: 2}, parts is
  // [2, null, null] and kept is [0], so one row remains.
  const auto& ids = static_cast<const arrow::UInt64Array&>(*row_ids);
  arrow::UInt32Builder parts;
  std::vector<std::uint32_t> kept;
  kept.reserve(static_cast<std::size_t>(ids.length()));
  for (std::int64_t r = 0; r < ids.length(); ++r) {
    // A null row id counts as not found, because the value stored under a null slot has no
    // meaning.
    const auto found = ids.IsNull(r) ? map.end() : map.find(ids.Value(r));
    const auto status = found == map.end() ? parts.AppendNull() : parts.Append(found->second);
    if (!status.ok()) return std::unexpected(Error::arrow_from(status));
    if (found != map.end()) kept.push_back(static_cast<std::uint32_t>(r));
  }
  std::shared_ptr<arrow::Array> column;
  if (const auto status = parts.Finish(&column); !status.ok()) {
    return std::unexpected(Error::arrow_from(status));
  }
  auto added = batch.AddColumn(
      batch.num_columns(), arrow::field(std::string(kPartIdColumn), arrow::uint32(), true), column);
  if (!added.ok()) return std::unexpected(Error::arrow_from(added.status()));
  const auto nulls = column->null_count();
  // When every row was found the batch is returned whole, which saves copying its rows.
  if (nulls == 0) return std::move(*added);
  ZORV_INFO(kLogTarget, "Filter out rows without valid partition IDs: null_count={}", nulls);
  return vector::transform::take_rows(**added, std::move(kept));
}

/// A map's ids index the sort lists, so every one must name a partition of the shuffle.
Result<void> check_map(const PartitionMap& map, std::uint32_t num_partitions) {
  // Ids count from zero, so with 4 partitions 0 to 3 pass and 4 is refused. Checking the whole map
  // up front fails the shuffle before any batch is read.
  for (const auto& [row_id, partition] : map) {
    if (partition >= num_partitions) {
      return std::unexpected(Error::index(
          fmt::format("partition id {} of row id {} is out of range: the shuffle has {} partitions",
                      partition, row_id, num_partitions)));
    }
  }
  return {};
}

// Rows missing from the map go first, then the finite-vector filter runs, and the IVF chain sees
// only what is left. With a map, the partition id column is already present when the chain runs.
Result<BatchPtr> assign(const arrow::RecordBatch& batch, const std::string& column, const Ivf& ivf,
                        const PartitionMap* map) {
  BatchPtr current;
  if (map != nullptr) {
    VRELL_ASSIGN_OR_RETURN(current, assign_from_map(batch, *map));
  }
  // current is still null when there is no map, and the filter then reads the caller's batch
  // directly.
  VRELL_ASSIGN_OR_RETURN(current, vector::transform::KeepFiniteVectors(column).transform(
                                      current != nullptr ? *current : batch));
  return ivf.transform(*current);
}

}  // namespace

// Writes batches in stream order. The file name is recorded only after finish succeeds, so a
// failed write leaves unsorted_ as it was.
Result<void> IvfShuffler::write_unsorted_stream(BatchResultStream& stream) {
  UnsortedWriter writer(*directory_);
  while (auto item = stream.next()) {
    VRELL_TRY(writer.add(std::move(*item)));
  }
  VRELL_TRY(writer.finish());
  unsorted_ = {std::string(kUnsortedName)};
  return {};
}

Result<void> IvfShuffler::write_assigned_stream(BatchResultStream& data, const std::string& column,
                                                std::shared_ptr<const Ivf> ivf,
                                                std::shared_ptr<const PartitionMap> precomputed) {
  // An empty map is treated like no map; used as given, it would match no row and every row would
  // be dropped.
  const PartitionMap* map =
      precomputed != nullptr && !precomputed->empty() ? precomputed.get() : nullptr;
  if (map != nullptr) {
    VRELL_TRY(check_map(*map, num_partitions_));
  }
  std::mutex pulling;  // the input stream has one consumer at a time
  // Runs on several workers at once. The lock covers only the pull, so the costly transform runs
  // in parallel; nullopt signals the end of the input.
  auto task = [&](std::size_t) -> std::optional<Result<BatchPtr>> {
    std::optional<Result<BatchPtr>> item;
    {
      std::lock_guard lock(pulling);
      item = data.next();
    }
    if (!item) return std::nullopt;
    // Errors of the input and of the transform both become IO errors and travel as items, so the
    // writer's callback is the one place that ends the run.
    if (!*item) return Result<BatchPtr>(std::unexpected(Error::io(item->error().message())));
    auto out = assign(***item, column, *ivf, map);
    if (!out) return Result<BatchPtr>(std::unexpected(Error::io(out.error().message())));
    return out;
  };
  UnsortedWriter writer(*directory_);
  // Starts as success, so an input without batches passes the check below and is reported by
  // finish as an empty stream.
  Result<void> written;
  // Batches are written as they complete, so their order in the file can differ from the input;
  // rows are identified by the row id column, not by position. Returning false after a failed add
  // stops the fan-out.
  fan_out::as_completed_until_none(runtime::cpu_pool(), runtime::processor_count(), task,
                                   [&](std::size_t, Result<BatchPtr> outcome) {
                                     written = writer.add(std::move(outcome));
                                     return written.has_value();
                                   });
  // Checked before finish, so the first failure is what the caller gets and a file cut short is
  // not completed as if it were whole.
  VRELL_TRY(written);
  VRELL_TRY(writer.finish());
  unsorted_ = {std::string(kUnsortedName)};
  return {};
}

}  // namespace vrell_index::vector::ivf::shuffler
