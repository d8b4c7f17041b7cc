#include "vrell/io/commit.hpp"

#include <fmt/format.h>

#include <optional>

#include "vrell/dataset/manifest_writer.hpp"

namespace vrell::io::commit {

using vrell::dataset::transaction::BuiltManifest;
using vrell::dataset::transaction::operation::Restore;
using vrell_core::Error;
using vrell_core::error::ErrorKind;

namespace {

/// What one commit works with; dropped when it ends.
struct Commit {
  const vrell_io::object_store::ObjectStore& store;
  const vrell_table::io::commit::CommitHandler& handler;
  const Transaction& transaction;
  const ManifestWriteParams& write_params;
  std::string transaction_file;
  Dataset working;           // the newest version seen
  std::uint64_t target = 0;  // the version the next attempt writes
};

// The transaction the version's manifest names, or none when it names no file.
Result<std::optional<Transaction>> transaction_of(const Commit& c, const Dataset& version) {
  const auto& name = version.manifest->transaction_file;
  if (!name) return std::optional<Transaction>();
  VRELL_ASSIGN_OR_RETURN(auto t, read_transaction_file(c.store, version.base, *name));
  return std::optional<Transaction>(std::move(t));
}

bool ends_the_versions(const Error& e) {
  return e.kind() == ErrorKind::NotFound || e.kind() == ErrorKind::DatasetNotFound;
}

// Steps 2 to 5: catches up with the versions after the read version and checks each one's
// transaction; leaves `target` at the first version that does not exist.
Result<void> catch_up(Commit& c) {
  std::vector<std::optional<Transaction>> intervening;
  std::uint64_t v = c.transaction.read_version;
  while (true) {
    ++v;
    auto next = c.working.checkout_version(v);
    if (!next) {
      if (!ends_the_versions(next.error())) return std::unexpected(std::move(next).error());
      // A missing version below the newest is a hole a cleanup of old versions left: the
      // transactions committed there cannot be checked, and writing into the hole would put this
      // commit under the newest version, where no reader sees it.
      auto latest = c.working.latest_version_id();
      if (!latest && !ends_the_versions(latest.error())) {
        return std::unexpected(std::move(latest).error());
      }
      if (latest && *latest >= v) {
        return std::unexpected(Error::commit_conflict(
            *latest + 1, fmt::format("Versions after {} were removed by a cleanup while this "
                                     "transaction was prepared; retry on the newest version",
                                     c.transaction.read_version)));
      }
      break;
    }
    VRELL_ASSIGN_OR_RETURN(auto entry, transaction_of(c, *next));
    intervening.push_back(std::move(entry));
    c.working = std::move(*next);
  }
  c.target = v;
  for (std::size_t i = 0; i < intervening.size(); ++i) {
    VRELL_TRY(check_transaction(c.transaction, c.transaction.read_version + 1 + i, intervening[i]));
  }
  return {};
}

Result<BuiltManifest> build_candidate(const Commit& c) {
  if (const auto* restore = c.transaction.operation.as<Restore>()) {
    return c.transaction.restore_old_manifest(c.store, c.handler, c.working.base, restore->version,
                                              c.write_params, c.transaction_file);
  }
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices(c.working));
  return c.transaction.build_manifest(c.working.manifest.get(), std::move(indices),
                                      c.transaction_file, c.write_params);
}

// One attempt: the committed manifest, or none when another writer took the target version.
Result<std::optional<Manifest>> attempt(const Commit& c) {
  VRELL_ASSIGN_OR_RETURN(BuiltManifest candidate, build_candidate(c));
  candidate.manifest.version = c.target;
  const bool recompute = !c.working.manifest->writer_version.has_value();
  VRELL_TRY(migrate_manifest(c.working, candidate.manifest, recompute));
  VRELL_TRY(migrate_indices(c.working, candidate.indices));
  std::optional<std::vector<Index>> indices;
  if (!candidate.indices.empty()) indices = std::move(candidate.indices);
  auto committed = vrell::dataset::write_manifest_file(
      c.store, c.handler, c.working.base, candidate.manifest, std::move(indices), c.write_params);
  if (committed) return std::optional<Manifest>(std::move(candidate.manifest));
  if (!committed.error().is_conflict()) {
    return std::unexpected(std::move(committed).error().into_error());
  }
  return std::optional<Manifest>();
}

// After a lost race: the winner becomes the working version and its transaction is checked.
// A winner that is this very transaction (a commit whose success was not seen by its handler)
// is this commit's own version: it is returned instead of being committed a second time.
Result<std::optional<Manifest>> take_winner(Commit& c) {
  VRELL_ASSIGN_OR_RETURN(Dataset winner, c.working.checkout_version(c.target));
  VRELL_ASSIGN_OR_RETURN(auto entry, transaction_of(c, winner));
  if (entry && entry->uuid == c.transaction.uuid) {
    return std::optional<Manifest>(*winner.manifest);
  }
  VRELL_TRY(check_transaction(c.transaction, c.target, entry));
  c.working = std::move(winner);
  ++c.target;
  return std::optional<Manifest>();
}

}  // namespace

Result<Manifest> commit_transaction(const Dataset& dataset,
                                    const vrell_io::object_store::ObjectStore& store,
                                    const vrell_table::io::commit::CommitHandler& handler,
                                    const Transaction& transaction,
                                    const ManifestWriteParams& write_params,
                                    const CommitParams& commit_params) {
  VRELL_ASSIGN_OR_RETURN(std::string name,
                         write_transaction_file(store, dataset.base, transaction));
  Commit c{store, handler, transaction, write_params, std::move(name), dataset, 0};
  VRELL_TRY(catch_up(c));
  for (std::uint32_t attempts = 0; attempts < commit_params.max_retries; ++attempts) {
    VRELL_ASSIGN_OR_RETURN(auto committed, attempt(c));
    if (committed) return std::move(*committed);
    VRELL_ASSIGN_OR_RETURN(auto own, take_winner(c));
    if (own) return std::move(*own);
  }
  return std::unexpected(Error::commit_conflict(
      c.target, fmt::format("Failed to commit the transaction after {} retries.",
                            commit_params.max_retries)));
}

}  // namespace vrell::io::commit
