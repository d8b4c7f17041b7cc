// The first version of a dataset.

#include "vrell/io/commit/new_dataset.hpp"

#include "vrell/dataset/manifest_writer.hpp"
#include "vrell/io/commit/transaction_file.hpp"

namespace vrell::io::commit {

vrell_core::Result<vrell_table::format::manifest::Manifest> commit_new_dataset(
    const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler, const vrell_io::client::Path& base,
    const vrell::dataset::transaction::Transaction& transaction,
    const vrell::dataset::transaction::ManifestWriteParams& write_params) {
  VRELL_ASSIGN_OR_RETURN(const std::string file, write_transaction_file(store, base, transaction));
  VRELL_ASSIGN_OR_RETURN(auto built, transaction.build_manifest(nullptr, {}, file, write_params));
  std::optional<std::vector<vrell_table::format::index::Index>> indices;
  if (!built.indices.empty()) indices = std::move(built.indices);
  auto committed = vrell::dataset::write_manifest_file(store, handler, base, built.manifest,
                                                       std::move(indices), write_params);
  // A lost race for version 1 becomes Internal "Commit conflict"; there is nothing to retry on.
  if (!committed) return std::unexpected(std::move(committed).error().into_error());
  return std::move(built.manifest);
}

}  // namespace vrell::io::commit
