#pragma once
// `vrell_table::format::manifest::SelfDescribingFileReader`: opening a data file that carries its
// own schema, without a table manifest (index files, shuffle files). Every file the engine writes
// with ManifestDescribing (io/manifest.hpp) holds, at the position its metadata records as
// `manifest_position`, a framed schema-only pb::Manifest; this reads it, converts it to a
// Manifest, and opens vrell_file's FileReader with that schema and its dictionaries. The data-file
// reader is the one implementation.
//
// Thread-safety: stateless; files may be opened concurrently (the cache is shared as it says).

#include <memory>

#include "vrell_core/cache.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_table::format::manifest {

struct SelfDescribingFileReader {
  /// Over a reader already open; the metadata comes through `cache` when one is given. Errors:
  /// Internal "Attempt to open file at <path> as self-describing but it did not contain a
  /// manifest" when the metadata records no schema block; the framing reader's IO errors ("file
  /// size is too small" for a block past the end); the decoder's; the manifest conversion's; the
  /// data-file reader's.
  [[nodiscard]] static vrell_core::Result<vrell_file::reader::FileReader>
  try_new_self_described_from_reader(std::shared_ptr<const vrell_io::traits::Reader> reader,
                                     const vrell_core::cache::FileMetadataCache* cache);

  /// Opens `path` with ObjectStore::open first; its failure comes back unchanged.
  [[nodiscard]] static vrell_core::Result<vrell_file::reader::FileReader> try_new_self_described(
      const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
      const vrell_core::cache::FileMetadataCache* cache);
};

}  // namespace vrell_table::format::manifest
