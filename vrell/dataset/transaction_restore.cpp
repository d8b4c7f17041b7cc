// Transaction::restore_old_manifest: a Restore commits an old version's manifest again.

#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/transaction_build_internal.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset::transaction {

Result<BuiltManifest> Transaction::restore_old_manifest(
    const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler, const vrell_io::client::Path& base,
    std::uint64_t version, const ManifestWriteParams& params,
    std::string_view transaction_file) const {
  VRELL_ASSIGN_OR_RETURN(const auto path, handler.resolve_version(base, version, store.inner));
  VRELL_ASSIGN_OR_RETURN(Manifest manifest, vrell_table::io::manifest::read_manifest(store, path));
  // The message holds where each dictionary lies, not its values; the new file is written with
  // the values, as a checkout reads them.
  VRELL_ASSIGN_OR_RETURN(const auto reader, store.open(path));
  VRELL_TRY(vrell_file::reader::populate_schema_dictionary(manifest.schema, *reader));
  VRELL_ASSIGN_OR_RETURN(manifest.timestamp_nanos, build_internal::commit_nanos(params));
  manifest.transaction_file = std::string(transaction_file);
  VRELL_ASSIGN_OR_RETURN(auto indices,
                         vrell_table::io::manifest::read_manifest_indexes(store, path, manifest));
  // An empty list is written as no section, and the old position would point into the bytes of
  // the restored file, not of the new one.
  if (indices.empty()) manifest.index_section.reset();
  return BuiltManifest{std::move(manifest), std::move(indices)};
}

}  // namespace vrell::dataset::transaction
