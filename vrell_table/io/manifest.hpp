#pragma once
// `vrell_table::io::manifest`: manifest files and the schema block of data files.
//
// A manifest file, from byte 0: the value arrays of dictionary fields (ascending field id), the
// index section when the writer was given an index list (a framed pb::IndexSection; its position
// is the manifest's `index_section`), the framed pb::Manifest, and the 16-byte footer (position
// of the manifest's frame as u64, major 0 and minor 1 as i16, "VREL"). The manifest's frame ends
// where the footer begins. Readers check the magic and the version (0.1, the only layout there
// is) before they trust the position.
//
// Every position and length read from a file is checked against the file before anything else
// is read: a damaged file gives an IO error and nothing is read outside the bytes fetched.
//
// Thread-safety: the functions keep no state; any number may run at once, on any files.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/client/store.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/traits.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell_table::io::manifest {

using format::index::Index;
using format::manifest::Manifest;
using vrell_core::Result;

/// The bytes read from the end of a manifest file at first, whatever the store's block size.
inline constexpr std::uint64_t kTailSize = 65536;
inline constexpr std::int16_t kMajorVersion = 0;
inline constexpr std::int16_t kMinorVersion = 1;

/// Checks the footer at the end of `tail` (the last bytes of the manifest file that error texts
/// name `shown`, as its store shows it). Errors: IO "Invalid format: file size is smaller than 16
/// bytes", "Invalid format: magic number does not match", "Invalid format: manifest <shown> is
/// damaged or of a version this reader does not know (its footer says version <major>.<minor>;
/// this reader reads version 0.1)".
[[nodiscard]] Result<void> check_footer(std::span<const std::uint8_t> tail, std::string_view shown);

/// Reads the manifest at `path`: the object's size, one ranged read of the last 64 KiB and, only
/// for a longer manifest, one more of the part before it. Dictionary values are not loaded. Runs
/// in the debug span "read_manifest" (field "path"). Errors: IO with the store's text (a missing
/// file too); check_footer's; IO "Invalid format: manifest position <p> leaves fewer than 20 bytes
/// before the end of the <s>-byte file", "Invalid format: manifest length does not match.
/// Expected <recorded>, got <found>"; the decoder's IO error; the conversion's errors.
[[nodiscard]] Result<Manifest> read_manifest(const vrell_io::object_store::ObjectStore& store,
                                             const vrell_io::client::Path& path);

/// The index list of the manifest file at `path`, in section order; an empty list, without
/// touching the file, when `manifest` has no index section. Runs in the debug span
/// "read_manifest_indexes" (field "path"). Errors: the open's and framing reader's (IO "file size
/// is too small" for a section past the end); the decoder's; the first failing Index conversion.
[[nodiscard]] Result<std::vector<Index>> read_manifest_indexes(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
    const Manifest& manifest);

/// Writes the index section (when `indices` is given, also an empty list; `index_section` is set
/// to its position) and then the manifest message, and returns the manifest's position.
/// Errors: the writer's.
[[nodiscard]] Result<std::uint64_t> do_write_manifest(
    vrell_io::traits::Writer& writer, Manifest& manifest,
    const std::optional<std::vector<Index>>& indices);

/// Writes a manifest file up to its footer, from byte 0 of a new file: the dictionary values
/// (their records in the schema are filled in), then do_write_manifest. Returns the manifest's
/// position for the footer. Errors: check_types_read_back's Schema error before anything is
/// written; write_dictionaries' IO errors; the writer's. After an error the caller writes no
/// footer.
[[nodiscard]] Result<std::uint64_t> write_manifest(
    vrell_io::traits::Writer& writer, Manifest& manifest,
    const std::optional<std::vector<Index>>& indices);

/// A whole manifest file at exactly `path` of `store`: write_manifest, the footer (major 0,
/// minor 1) and completion of the object. The manifest is updated as write_manifest updates it.
/// What was written before a failure is not removed. This is the manifest writer that commit
/// handlers are given. Errors: write_manifest's; a storage error as IO "writing <path>: <store's
/// text>" (e.g. when the disk is full).
[[nodiscard]] Result<void> write_manifest_file(vrell_io::client::Store& store, Manifest& manifest,
                                               const std::optional<std::vector<Index>>& indices,
                                               const vrell_io::client::Path& path);

/// The schema provider of every data and index file the engine writes: the file's schema as a
/// schema-only manifest (Manifest::create of a copy of the schema, no fragments, no index
/// section) framed at the writer's position, which it returns.
class ManifestDescribing final : public vrell_file::writer::ManifestProvider {
 public:
  [[nodiscard]] Result<std::optional<std::uint64_t>> store_schema(
      vrell_io::traits::Writer& writer,
      const vrell_core::datatypes::schema::Schema& schema) override;
};

}  // namespace vrell_table::io::manifest
