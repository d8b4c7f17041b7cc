#pragma once
// `vrell_table::io::deletion`: where a fragment's deletion file lives and how it is read.
//
// A deletion file lies at "_deletions/{fragment_id}-{read_version}-{id}.{extension}" below the
// table's base path, in one of two formats: an Arrow IPC file (file format, ZSTD, LZ4-frame or
// uncompressed buffers) holding exactly one batch with the one column "row_id" (UInt32, not
// nullable, no metadata), or a portable roaring bitmap filling the whole file. The file is
// untrusted input: the Arrow file's batches are fully validated, what reading one may allocate is
// capped (64 MiB plus 64 times the file's size; compressed buffers announce their own size), and
// the bitmap reader is bounded and checks its containers, so a damaged file gives an error,
// never a bad read or an unbounded allocation.
//
// Thread-safety: stateless; deletion files of many fragments may be read at once.

#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/deletion.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/fragment.hpp"

namespace vrell_table::io::deletion {

using vrell_core::Result;
using vrell_core::utils::deletion::DeletionVector;

/// base/_deletions/{fragment_id}-{read_version}-{id}.{arrow|bin}. No I/O.
vrell_io::client::Path deletion_file_path(const vrell_io::client::Path& base,
                                          std::uint64_t fragment_id,
                                          const format::fragment::DeletionFile& deletion_file);

/// A new schema with the one field "row_id": UInt32, not nullable, no field or schema metadata.
/// Compare by value.
std::shared_ptr<arrow::Schema> deletion_arrow_schema();

/// The fragment's deleted offsets: none, without a store request, when it has no deletion file;
/// otherwise one whole-object read, giving a Set for an Arrow file (whatever its size) and a
/// Bitmap for a bitmap file. Errors: IO with the store's text (a missing file too); Arrow with
/// the Arrow library's text when the bytes are not an IPC file; CorruptFile for the file's path
/// with the Arrow error of a batch that does not read or validate, "Expected exactly one batch
/// in deletion file, got <n>", "Expected schema <expected> in deletion file, got <found>", "Null
/// values are not allowed in deletion files", the bitmap reader's text, or "the deletion file
/// holds <n> deleted rows where the manifest records <m>" when the fragment records a count
/// (a damaged file must not bring deleted rows back while row counts still leave them out).
[[nodiscard]] Result<std::optional<DeletionVector>> read_deletion_file(
    const vrell_io::client::Path& base, const format::fragment::Fragment& fragment,
    const vrell_io::object_store::ObjectStore& store);

}  // namespace vrell_table::io::deletion
