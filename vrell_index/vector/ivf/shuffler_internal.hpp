#pragma once
// Shared by the shuffler's translation units: column names, the log target and the files of a
// shuffle directory.
#include <arrow/type.h>

#include <memory>
#include <string_view>

#include "vrell_core/result.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"

namespace vrell_index::vector::ivf::shuffler {

inline constexpr std::string_view kRowIdColumn = "_rowid";
inline constexpr std::string_view kPartIdColumn = "__ivf_part_id";
inline constexpr std::string_view kLogTarget = "vrell_index::vector::ivf::shuffler";

namespace internal {

/// A self-describing data file `name` in the directory, on the local store.
[[nodiscard]] vrell_core::Result<vrell_file::writer::FileWriter> create_file(
    const ShuffleDirectory& directory, std::string_view name,
    const std::shared_ptr<arrow::Schema>& schema);

/// The self-describing reader of `name` in the directory.
[[nodiscard]] vrell_core::Result<vrell_file::reader::FileReader> open_file(
    const ShuffleDirectory& directory, std::string_view name);

}  // namespace internal
}  // namespace vrell_index::vector::ivf::shuffler
