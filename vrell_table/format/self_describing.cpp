/*
 * Opens a data file with the schema stored inside it. The path overload opens a reader from the
 * store and hands it to the reader overload, which loads the file metadata, follows the position
 * recorded there to the manifest block, and builds the FileReader from both.
 */
#include "vrell_table/format/self_describing.hpp"

#include <fmt/format.h>

#include "vrell_io/utils.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/format/pb.hpp"

namespace vrell_table::format::manifest {

using vrell_core::Error;
using vrell_core::Result;
using vrell_file::reader::FileReader;

// `reader` must not be null: it is dereferenced at once to load the metadata.
Result<FileReader> SelfDescribingFileReader::try_new_self_described_from_reader(
    std::shared_ptr<const vrell_io::traits::Reader> reader,
    const vrell_core::cache::FileMetadataCache* cache) {
  VRELL_ASSIGN_OR_RETURN(auto metadata, FileReader::read_metadata(*reader, cache));
  // A file written without a schema block stores position 0, where its first page lies.
  if (!metadata->manifest_position || *metadata->manifest_position == 0) {
    return std::unexpected(Error::internal(fmt::format(
        "Attempt to open file at {} as self-describing but it did not contain a manifest",
        reader->display_path())));
  }
  // This read has to come before the return below, which moves `reader` and `metadata` away. Of
  // the decoded manifest only the schema is passed on.
  VRELL_ASSIGN_OR_RETURN(
      auto block, vrell_io::utils::read_struct<Manifest>(*reader, *metadata->manifest_position));
  return FileReader::try_new_with_file_schema(std::move(reader), std::move(metadata),
                                              std::move(block.schema), cache);
}

Result<FileReader> SelfDescribingFileReader::try_new_self_described(
    const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
    const vrell_core::cache::FileMetadataCache* cache) {
  VRELL_ASSIGN_OR_RETURN(std::unique_ptr<vrell_io::traits::Reader> opened, store.open(path));
  return try_new_self_described_from_reader(std::move(opened), cache);
}

}  // namespace vrell_table::format::manifest
