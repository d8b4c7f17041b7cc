// Reading a fragment's deletion file, checked against the fragment's rows. A damaged file can
// decode to offsets past the fragment's rows (a changed container key of a bitmap, a changed
// value of an array); such an offset deletes nothing, so the scan would bring rows back that the
// manifest's count leaves out. Every reader of the file goes through this check.

#include <fmt/format.h>

#include <limits>
#include <variant>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::dataset::fragment {

using vrell_core::Error;

namespace {

// How many offsets of `deletions` are not rows of a fragment of `rows` rows.
std::uint64_t offsets_past(const DeletionVector& deletions, std::uint64_t rows) {
  return std::visit(
      [&](const auto& held) -> std::uint64_t {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, vrell_core::utils::deletion::OffsetSet>) {
          std::uint64_t past = 0;
          for (const std::uint32_t offset : held) past += offset >= rows ? 1 : 0;
          return past;
        } else if constexpr (std::is_same_v<Held, vrell_core::utils::deletion::Bitmap>) {
          if (rows > std::numeric_limits<std::uint32_t>::max()) return 0;
          const std::uint64_t within =
              rows == 0 ? 0 : held.rank(static_cast<std::uint32_t>(rows - 1));
          return held.cardinality() - within;
        } else {
          return 0;
        }
      },
      deletions.value());
}

}  // namespace

Result<std::optional<DeletionVector>> FileFragment::read_deletions(const Path& base) const {
  VRELL_ASSIGN_OR_RETURN(auto read, vrell_table::io::deletion::read_deletion_file(
                                        base, metadata_, *dataset_->object_store));
  if (!read) return read;
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, physical_rows());
  const std::uint64_t past = offsets_past(*read, rows);
  if (past == 0) return read;
  const std::string path = dataset_->object_store->display_path(
      vrell_table::io::deletion::deletion_file_path(base, metadata_.id, *metadata_.deletion_file));
  const auto& recorded = metadata_.deletion_file->num_deleted_rows;
  if (recorded) {
    return std::unexpected(Error::corrupt_file(
        path, fmt::format("the deletion file holds {} deleted rows where the manifest records {} "
                          "({} of its offsets lie past the fragment's {} rows)",
                          read->len() - past, *recorded, past, rows)));
  }
  return std::unexpected(Error::corrupt_file(
      path,
      fmt::format("the deletion file names {} offsets past the fragment's {} rows", past, rows)));
}

}  // namespace vrell::dataset::fragment
