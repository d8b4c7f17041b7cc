#pragma once
// `vrell::dataset::write::WriteParams`: what governs every write of record batches into a
// dataset: the row and byte limits of a data file and the rows per file batch (read by the
// fragment writer), the write mode, how the store is opened and how the new version is committed
// (read by Dataset::write), and the observer told of each data file.
//
// A copy shares the observer, the commit handler and the shared parts of the store parameters
// (store, credential provider, wrapper) with the record it was copied from.
//
// Thread-safety: a plain value; the observer it shares is thread-safe by contract.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vrell/dataset/progress.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset::write {

/// What a write does to the dataset at its location.
enum class WriteMode : std::uint8_t {
  /// A new dataset; one that already exists is an error.
  Create,
  /// New fragments on the latest version; the data's schema must be compatible.
  Append,
  /// A new version holding only the new fragments, with the data's schema.
  Overwrite,
};

/// "Create", "Append" or "Overwrite".
std::string_view write_mode_name(WriteMode mode);

/// 1024 × 1024 rows.
inline constexpr std::uint64_t kDefaultMaxRowsPerFile = 1024 * 1024;
inline constexpr std::uint64_t kDefaultMaxRowsPerGroup = 1024;
/// 90 GiB.
inline constexpr std::uint64_t kDefaultMaxBytesPerFile = 90ULL * 1024 * 1024 * 1024;

struct WriteParams {
  /// A data file is closed as soon as it holds at least this many rows. At least 1.
  std::uint64_t max_rows_per_file = kDefaultMaxRowsPerFile;
  /// Rows per file batch (one file-writer call); lowered to max_rows_per_file when larger.
  /// At least 1.
  std::uint64_t max_rows_per_group = kDefaultMaxRowsPerGroup;
  /// A data file is closed as soon as the bytes written to it reach this many.
  std::uint64_t max_bytes_per_file = kDefaultMaxBytesPerFile;
  WriteMode mode = WriteMode::Create;
  /// How the dataset's store is opened; absent: the store's defaults for the location.
  std::optional<vrell_io::object_store::ObjectStoreParams> store_params;
  /// Never null in a record made by the default constructor.
  progress::ProgressPtr progress = std::make_shared<progress::NoopFragmentWriteProgress>();
  /// How the new manifest is committed; null: the handler the location's scheme chooses.
  vrell_table::io::commit::CommitHandlerPtr commit_handler;

  /// `WriteParams { max_rows_per_file: 1048576, max_rows_per_group: 1024, max_bytes_per_file:
  /// 96636764160, mode: Create, store_params: None, progress: NoopFragmentWriteProgress,
  /// commit_handler: None }`.
  std::string debug() const;
};

}  // namespace vrell::dataset::write
