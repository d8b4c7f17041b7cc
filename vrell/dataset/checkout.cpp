// Reading one manifest file into a dataset: the footer (magic and version checked) from the whole
// object, the message from its position, the reader feature flags, the field dictionaries.

#include <fmt/format.h>

#include "vrell/dataset.hpp"
#include "vrell/dataset/feature_flags.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_io/utils.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset {

using vrell_core::Error;
using vrell_core::error::BoxedError;

namespace {

/// A reader on the manifest; a missing file is the dataset's absence.
Result<std::unique_ptr<vrell_io::traits::Reader>> open_manifest(const ObjectStore& store,
                                                                const Path& path) {
  auto reader = store.open(path);
  if (reader) return std::move(*reader);
  // DatasetNotFound is the kind on which checkout_latest looks for the newest manifest again;
  // another kind ends its loop at once, so only a missing file may be turned into it.
  if (const auto* missing = reader.error().as<vrell_core::error::NotFound>()) {
    // The address is copied before the error is moved into the box: `missing` points into that
    // same error and must not be read once the move has happened.
    std::string uri = missing->uri;
    return std::unexpected(Error::dataset_not_found(
        std::move(uri), vrell_core::error::box_error(std::move(reader).error())));
  }
  return std::unexpected(std::move(reader).error());
}

/// The whole object, fetched only to find the footer.
Result<std::shared_ptr<arrow::Buffer>> fetch_manifest(const ObjectStore& store, const Path& base,
                                                      const Path& path) {
  auto got = store.inner->get(path);
  if (got) return std::move(got->bytes);
  // The file can still be removed between the open and this read, so absence is mapped here too;
  // the error names the dataset's base, not the manifest's own path.
  if (got.error().is_not_found()) {
    return std::unexpected(
        Error::dataset_not_found(store.display_path(base),
                                 BoxedError::message(got.error().message)));
  }
  return std::unexpected(Error::io_from(got.error()));
}

// Uses two views of one file: the footer is taken from the bytes in `whole`, and the message is
// then read through `reader` at the position found there.
Result<Manifest> read_manifest_message(const vrell_io::traits::Reader& reader,
                                       const arrow::Buffer& whole) {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position,
                         vrell_io::utils::read_metadata_offset(
                             {whole.data(), static_cast<std::size_t>(whole.size())}));
  // No message is read at the position until the footer has passed this check, so a number taken
  // from a file with a wrong magic or version is not followed.
  VRELL_TRY(vrell_table::io::manifest::check_footer(
      {whole.data(), static_cast<std::size_t>(whole.size())}, reader.display_path()));
  VRELL_ASSIGN_OR_RETURN(auto payload, vrell_io::utils::read_message_bytes(reader, position));
  VRELL_ASSIGN_OR_RETURN(auto message,
                         vrell_io::utils::decode_message<vrell_table::format::pb::Manifest>(
                             {payload->data(), static_cast<std::size_t>(payload->size())}));
  return Manifest::from_proto(std::move(message));
}

}  // namespace

Result<Dataset> Dataset::checkout_manifest(ObjectStorePtr object_store, Path base,
                                           const Path& manifest_path, SessionPtr session,
                                           CommitHandlerPtr commit_handler) {
  VRELL_ASSIGN_OR_RETURN(auto reader, open_manifest(*object_store, manifest_path));
  VRELL_ASSIGN_OR_RETURN(auto whole, fetch_manifest(*object_store, base, manifest_path));
  VRELL_ASSIGN_OR_RETURN(Manifest manifest, read_manifest_message(*reader, *whole));
  // Tested before the dictionaries are loaded, so a manifest with unsupported flags ends here
  // without further reads.
  if (!feature_flags::can_read_dataset(manifest.reader_feature_flags)) {
    return std::unexpected(Error::not_supported(
        fmt::format("This dataset cannot be read by this version of Vrell. Please upgrade Vrell to "
                    "read this dataset.\n Flags: {}",
                    manifest.reader_feature_flags)));
  }
  // Each dictionary is loaded into its field in place, from the manifest file itself, so the loop
  // takes references and must run before the manifest becomes const below.
  for (auto& field : manifest.schema.fields) {
    VRELL_TRY(vrell_file::reader::load_field_dictionary(field, *reader));
  }
  return Dataset{std::move(object_store), std::move(commit_handler), std::move(base),
                 std::make_shared<const Manifest>(std::move(manifest)), std::move(session)};
}

}  // namespace vrell::dataset
