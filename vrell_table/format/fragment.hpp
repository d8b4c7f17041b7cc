#pragma once
// `vrell_table::format::fragment`: a fragment (a horizontal slice of a table version's rows) with
// its data files, its optional deletion file and its optional physical row count, and their
// conversions to and from the messages of pb.hpp.
//
// On the wire 0 means "not recorded" for both row counts, so a recorded count of 0 comes back
// absent. The one message the models cannot represent is a deletion file whose type is neither
// 0 (Array) nor 1 (Bitmap): its conversion is an IO error "Invalid deletion file type", which
// fails the whole manifest or transaction conversion.
//
// Thread-safety: plain values. Fragments in a manifest are shared read-only; add_file is for
// fragments the write path is still building.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrell_table/format/pb.hpp"

namespace vrell_table::format::fragment {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;

/// How a deletion file stores the deleted row offsets.
enum class DeletionFileType : std::uint8_t {
  Array = 0,   ///< an Arrow IPC file of one batch with the column "row_id" (extension "arrow")
  Bitmap = 1,  ///< a portable roaring bitmap filling the file (extension "bin")
};

/// "Array" or "Bitmap".
std::string_view deletion_file_type_name(DeletionFileType type);
/// "arrow" or "bin".
std::string_view deletion_file_extension(DeletionFileType type);

struct DataFile {
  std::string path;                  ///< relative to the table's data folder
  std::vector<std::int32_t> fields;  ///< ids of the schema fields the file stores, in pre-order

  DataFile() = default;
  DataFile(std::string path, std::vector<std::int32_t> fields)
      : path(std::move(path)), fields(std::move(fields)) {}

  /// The part of `full_schema` this file stores (Schema::project_by_ids of `fields`).
  Schema schema(const Schema& full_schema) const;

  pb::DataFile to_proto() const;
  static DataFile from_proto(pb::DataFile message);

  /// `DataFile { path: "a.vrell", fields: [0, 1] }`.
  std::string debug() const;
  vrell_core::utils::debug_text::Node debug_node() const;
  bool operator==(const DataFile&) const = default;
};

struct DeletionFile {
  std::uint64_t read_version = 0;  ///< the table version read when the file was written
  std::uint64_t id = 0;            ///< tells apart deletion files of one fragment and version
  DeletionFileType file_type = DeletionFileType::Array;
  std::optional<std::uint64_t> num_deleted_rows;

  pb::DeletionFile to_proto() const;
  /// Errors: IO "Invalid deletion file type" for a type other than 0 or 1.
  [[nodiscard]] static Result<DeletionFile> from_proto(const pb::DeletionFile& message);

  /// `DeletionFile { read_version: 1, id: 2, file_type: Array, num_deleted_rows: Some(3) }`.
  std::string debug() const;
  vrell_core::utils::debug_text::Node debug_node() const;
  bool operator==(const DeletionFile&) const = default;
};

struct Fragment {
  std::uint64_t id = 0;
  std::vector<DataFile> files;
  std::optional<DeletionFile> deletion_file;
  std::optional<std::uint64_t> physical_rows;  ///< rows stored, deleted rows included

  Fragment() = default;
  /// A fragment with that id, no files, no deletion file and no row count.
  explicit Fragment(std::uint64_t id) : id(id) {}

  /// The rows still visible: the physical rows less the recorded deleted rows. None when the
  /// physical rows are not recorded, when a deletion file does not record its count, or when it
  /// records more deleted rows than the fragment stores (an inconsistent fragment).
  std::optional<std::uint64_t> num_rows() const;

  /// Appends a data file at `path` holding every field of `schema` (Schema::field_ids).
  void add_file(std::string path, const Schema& schema);

  pb::DataFragment to_proto() const;
  /// Errors: IO "Invalid deletion file type".
  [[nodiscard]] static Result<Fragment> from_proto(pb::DataFragment message);

  /// `Fragment { id: 1, files: [...], deletion_file: None, physical_rows: Some(10) }`.
  std::string debug() const;
  vrell_core::utils::debug_text::Node debug_node() const;
  bool operator==(const Fragment&) const = default;
};

}  // namespace vrell_table::format::fragment
