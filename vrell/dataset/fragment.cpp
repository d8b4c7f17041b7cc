// File fragments: opening readers, counting rows, deletion vectors and takes.

#include "vrell/dataset/fragment.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vrell/dataset/fragment_internal.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::dataset::fragment {

using fragment_internal::run_both;
using vrell_core::Error;

namespace {

// The physical offset of logical index `index`: the smallest p whose rows [0, p] hold index + 1
// live rows. `deleted` is sorted ascending.
std::uint64_t physical_offset(std::uint64_t index, const std::vector<std::uint32_t>& deleted) {
  // Counts the live rows in [0, p]: upper_bound finds how many deleted offsets are at most p. The
  // count never falls as p grows, which is what makes the binary search valid.
  const auto live_through = [&](std::uint64_t p) {
    const auto gone = std::upper_bound(deleted.begin(), deleted.end(), p) - deleted.begin();
    return p + 1 - static_cast<std::uint64_t>(gone);
  };
  // The answer lies in [index, index + deleted.size()]: index + 1 live rows need at least that
  // many offsets, and at most deleted.size() of them can be gone. With deleted {1, 3} and index 2
  // the range is [2, 4]; mid 3 has 2 live rows, fewer than 3, so low becomes 4, the third live row
  // after 0 and 2.
  std::uint64_t low = index;
  std::uint64_t high = index + deleted.size();
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (live_through(mid) >= index + 1) {
      // mid may itself be the answer, so it stays in the range.
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace

// `index` is not checked and must be below the number of files. The path comes from the manifest,
// so it is validated before being joined to the data directory; both refusals quote it as
// recorded.
Result<Path> FileFragment::data_file_path(std::size_t index) const {
  const std::string& relative = metadata_.files[index].path;
  auto refused = [&] {
    return Error::io(fmt::format(
        "Data file path \"{}\" of fragment {} is not a relative path inside the data directory",
        relative, metadata_.id));
  };
  if (relative.empty() || relative.front() == '/' || relative.back() == '/') {
    return std::unexpected(refused());
  }
  auto parsed = Path::from_text(relative);
  if (!parsed) return std::unexpected(refused());
  return dataset_->data_dir().join(*parsed);
}

Result<FileReader> FileFragment::open_data_file(std::size_t index) const {
  const auto& file = metadata_.files[index];
  VRELL_ASSIGN_OR_RETURN(Path path, data_file_path(index));
  // The file's page table spans every id from its lowest to its highest field id, as the writer
  // lays it out; a file written after a column was dropped has gaps in that run.
  std::int32_t first_field = 0;
  // A file that lists no fields keeps the range 0, 0; minmax_element on an empty list would return
  // end iterators that must not be dereferenced.
  std::int32_t num_fields = 0;
  if (!file.fields.empty()) {
    const auto [low, high] = std::minmax_element(file.fields.begin(), file.fields.end());
    first_field = *low;
    // Ids {2, 3, 7} give first_field 2 and 7 - 2 + 1 = 6 fields, not 3. The subtraction is done in
    // 64 bits.
    num_fields = static_cast<std::int32_t>(std::int64_t{*high} - *low + 1);
  }
  return FileReader::try_new_with_fragment_id(*dataset_->object_store, path,
                                              dataset_->manifest->schema,
                                              static_cast<std::uint32_t>(metadata_.id), first_field,
                                              num_fields, &dataset_->session->file_metadata_cache);
}

// Opens only the files that hold a projected column. The result may be empty, which open() turns
// into an error.
Result<std::vector<FragmentReader::FileRead>> FileFragment::open_readers(const Schema& projection,
                                                                         bool with_row_id) const {
  const Schema& full = dataset_->manifest->schema;
  std::vector<FragmentReader::FileRead> readers;
  for (std::size_t i = 0; i < metadata_.files.size(); ++i) {
    VRELL_ASSIGN_OR_RETURN(Schema share, metadata_.files[i].schema(full).intersection(projection));
    // Only the first file supplies row ids, so they appear once. It is then opened even without a
    // projected column: with columns a and b in two files, projecting b opens both files with row
    // ids and only the second without.
    const bool add_row_id = with_row_id && i == 0;
    if (!add_row_id && share.fields.empty()) continue;
    VRELL_ASSIGN_OR_RETURN(FileReader reader, open_data_file(i));
    reader.set_with_row_id(add_row_id);
    VRELL_ASSIGN_OR_RETURN(Schema reader_schema, reader.schema().project_by_schema(share));
    readers.emplace_back(std::move(reader), std::move(reader_schema));
  }
  return readers;
}

// Tells open() whether loading the deletion vector would miss the cache. The path must be built
// from the same base that open() loads from, because its text is the cache key. The answer only
// chooses between one thread and two; the load checks the cache again.
bool FileFragment::deletion_load_reads() const {
  if (!metadata_.deletion_file) return false;
  const Path path = vrell_table::io::deletion::deletion_file_path(
      dataset_->object_store->base_path, metadata_.id, *metadata_.deletion_file);
  return !dataset_->session->file_metadata_cache.get<DeletionVector>(path.to_string());
}

// Returns null when the fragment has no deletion file, so callers must test the pointer before
// using it.
Result<std::shared_ptr<const DeletionVector>> FileFragment::deletion_vector_under(
    const Path& base) const {
  if (!metadata_.deletion_file) return std::shared_ptr<const DeletionVector>();
  const Path path =
      vrell_table::io::deletion::deletion_file_path(base, metadata_.id, *metadata_.deletion_file);
  const auto& cache = dataset_->session->file_metadata_cache;
  if (auto hit = cache.get<DeletionVector>(path.to_string())) return hit;
  VRELL_ASSIGN_OR_RETURN(auto read, read_deletions(base));
  // When the read yields no vector, an empty one is cached, so the next call finds an entry.
  auto vector = std::make_shared<DeletionVector>(read ? std::move(*read) : DeletionVector());
  cache.insert<DeletionVector>(path.to_string(), vector);
  return std::shared_ptr<const DeletionVector>(std::move(vector));
}

// Loads under the dataset's base, while open() uses the object store's base path. The two share a
// cache entry only when both bases give the same path text.
Result<std::shared_ptr<const DeletionVector>> FileFragment::get_deletion_vector() const {
  return deletion_vector_under(dataset_->base);
}

Result<FragmentReader> FileFragment::open(const Schema& projection, bool with_row_id) const {
  // Each loader below fills just one of these two locals, so they can run at the same time without
  // a lock.
  std::vector<FragmentReader::FileRead> readers;
  std::shared_ptr<const DeletionVector> deletions;
  auto load_readers = [&]() -> Result<void> {
    VRELL_ASSIGN_OR_RETURN(readers, open_readers(projection, with_row_id));
    return {};
  };
  auto load_deletions = [&]() -> Result<void> {
    VRELL_ASSIGN_OR_RETURN(deletions, deletion_vector_under(dataset_->object_store->base_path));
    return {};
  };
  // The deletion vector is mostly absent or cached; only a real read is worth a second thread.
  if (deletion_load_reads()) {
    VRELL_TRY(run_both(load_readers, load_deletions));
  } else {
    VRELL_TRY(load_readers());
    VRELL_TRY(load_deletions());
  }
  // Reached when no file holds a projected column and no row ids were asked for, or when the
  // fragment has no files.
  if (readers.empty()) {
    return std::unexpected(
        Error::io(fmt::format("Does not find any data file for schema: {}\nfragment_id={}",
                              projection.to_string(), metadata_.id)));
  }
  VRELL_ASSIGN_OR_RETURN(FragmentReader reader,
                         FragmentReader::try_new(metadata_.id, std::move(deletions),
                                                 std::move(readers), projection.to_arrow()));
  if (with_row_id) {
    VRELL_TRY(reader.with_row_id());
  }
  return reader;
}

// A recorded row count is used only if the manifest also names its writer version; without one,
// physical_rows opens the first file and counts there.
bool FileFragment::physical_rows_recorded() const {
  return dataset_->manifest->writer_version.has_value() && metadata_.physical_rows.has_value();
}

Result<std::uint64_t> FileFragment::physical_rows() const {
  if (metadata_.files.empty()) {
    return std::unexpected(
        Error::io(fmt::format("Fragment {} does not contain any data", metadata_.id)));
  }
  if (physical_rows_recorded()) return *metadata_.physical_rows;
  VRELL_ASSIGN_OR_RETURN(FileReader reader, open_data_file(0));
  return reader.len();
}

Result<std::uint64_t> FileFragment::count_deletions() const {
  const auto& file = metadata_.deletion_file;
  if (!file) return 0;
  if (file->num_deleted_rows) return *file->num_deleted_rows;
  // Reached only when the manifest lacks the count. This read neither looks in the session cache
  // nor fills it.
  VRELL_ASSIGN_OR_RETURN(auto read, read_deletions(dataset_->base));
  return read ? read->len() : 0;
}

Result<std::uint64_t> FileFragment::count_rows() const {
  std::uint64_t physical = 0;
  std::uint64_t deleted = 0;
  auto count_physical = [&]() -> Result<void> {
    VRELL_ASSIGN_OR_RETURN(physical, physical_rows());
    return {};
  };
  auto count_deleted = [&]() -> Result<void> {
    VRELL_ASSIGN_OR_RETURN(deleted, count_deletions());
    return {};
  };
  const bool deleted_reads =
      metadata_.deletion_file && !metadata_.deletion_file->num_deleted_rows.has_value();
  // A second thread is used only when both counts need a read. A fragment without files fails at
  // once in physical_rows, so it takes the plain path.
  if (deleted_reads && !physical_rows_recorded() && !metadata_.files.empty()) {
    VRELL_TRY(run_both(count_physical, count_deleted));
  } else {
    VRELL_TRY(count_physical());
    VRELL_TRY(count_deleted());
  }
  // The counts are unsigned: 3 - 5 would wrap to a huge row count instead of going negative.
  if (deleted > physical) {
    return std::unexpected(
        Error::io(fmt::format("Fragment {} records {} deleted rows but holds only {} rows",
                              metadata_.id, deleted, physical)));
  }
  return physical - deleted;
}

// `indices` count live rows only, while take_rows expects physical offsets. With rows 1 and 3
// deleted, indices {0, 1, 2} become offsets {0, 2, 4}. Without deletions the two are equal and
// pass straight through.
Result<RecordBatchPtr> FileFragment::take(std::span<const std::uint32_t> indices,
                                          const Schema& projection) const {
  VRELL_ASSIGN_OR_RETURN(auto deletions, get_deletion_vector());
  if (!deletions || deletions->is_none()) return take_rows(indices, projection, false);
  std::vector<std::uint32_t> deleted = deletions->offsets();
  // physical_offset searches this list by bisection and needs it ascending.
  std::sort(deleted.begin(), deleted.end());
  std::vector<std::uint32_t> offsets;
  offsets.reserve(indices.size());
  for (const std::uint32_t index : indices) {
    // Offsets past 2^32 - 1 name no row; the reader refuses them as out of range.
    offsets.push_back(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(physical_offset(index, deleted), UINT32_MAX)));
  }
  return take_rows(offsets, projection, false);
}

Result<RecordBatchPtr> FileFragment::take_rows(std::span<const std::uint32_t> offsets,
                                               const Schema& projection, bool with_row_id) const {
  VRELL_ASSIGN_OR_RETURN(FragmentReader reader, open(projection, with_row_id));
  // A run of ascending neighbours is read as one range: {4, 5, 6} becomes read_range(4, 7), the
  // end being exclusive. A single offset, a repeat such as {5, 5} or any gap goes to take().
  bool consecutive = offsets.size() > 1;
  for (std::size_t i = 1; consecutive && i < offsets.size(); ++i) {
    // 1ULL widens the sum to 64 bits, so 4294967295 followed by 0 does not pass for a run.
    consecutive = offsets[i] == offsets[i - 1] + 1ULL;
  }
  if (consecutive) return reader.read_range(offsets.front(), offsets.back() + 1ULL);
  return reader.take(offsets);
}

scanner::Scanner FileFragment::scan() const {
  // The scanner is given a shared copy of the dataset, not this fragment's own pointer.
  return scanner::Scanner::from_fragment(std::make_shared<const Dataset>(*dataset_), metadata_);
}

std::string FileFragment::debug() const {
  namespace dt = vrell_core::utils::debug_text;
  return dt::render(dt::record("FileFragment", {{"id", dt::leaf(std::to_string(metadata_.id))},
                                                {"metadata", metadata_.debug_node()}}),
                    /*pretty=*/false);
}

}  // namespace vrell::dataset::fragment
