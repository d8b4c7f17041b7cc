#include "vrell/io/commit.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "vrell/dataset/manifest_writer.hpp"
#include "vrell/io/commit/version_claim.hpp"

namespace vrell::io::commit {

using vrell::dataset::transaction::BuiltManifest;
using vrell::dataset::transaction::operation::Restore;
using vrell_core::Error;
using vrell_core::error::ErrorKind;

namespace {

/// The least mean pause before the first retry; each later one doubles it.
constexpr std::chrono::microseconds kFirstPause{5'000};

/// What one commit works with; dropped when it ends.
struct Commit {
  const vrell_io::object_store::ObjectStore& store;
  const vrell_table::io::commit::CommitHandler& handler;
  const Transaction& transaction;
  const ManifestWriteParams& write_params;
  const VersionClaim& claim;  // this commit's transaction file
  std::string transaction_file;
  Dataset working;           // the newest version seen
  std::uint64_t target = 0;  // the version the next attempt writes
  // Set when the handler failed in a way that may have left the version committed: the
  // transaction file is then kept, since that version would name it.
  bool maybe_committed = false;
};

/// A version found by the walk, with the transaction its manifest names.
struct Seen {
  Dataset dataset;
  std::optional<Transaction> transaction;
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

// Version v and its transaction, or none when its manifest is not there.
Result<std::optional<Seen>> read_version(const Commit& c, std::uint64_t v) {
  auto found = c.working.checkout_version(v);
  if (!found) {
    if (ends_the_versions(found.error())) return std::nullopt;
    return std::unexpected(std::move(found).error());
  }
  auto entry = transaction_of(c, *found);
  if (!entry) {
    // A cleanup deletes a version's manifest before its transaction file: a transaction file
    // that vanished with its manifest belongs to a removed version, not to a damaged one.
    auto again = c.working.checkout_version(v);
    if (!again && ends_the_versions(again.error())) return std::nullopt;
    return std::unexpected(std::move(entry).error());
  }
  return Seen{std::move(*found), std::move(*entry)};
}

// Whether no version from v on is listed: v is then the next number to write.
Result<bool> past_the_newest(const Commit& c, std::uint64_t v) {
  auto latest = c.working.latest_version_id();
  if (!latest) {
    if (ends_the_versions(latest.error())) return true;
    return std::unexpected(std::move(latest).error());
  }
  return *latest < v;
}

// Reads the versions from `from` on, one at a time, until one is not there; leaves `target` at
// that number and `working` at the last version read. A version missing while a newer one is
// listed was either committed between the two looks (it is read then) or removed by a cleanup:
// the transactions committed there cannot be checked, and nothing may be written into the hole
// (it would land below the newest version, where no reader looks).
Result<std::vector<Seen>> walk(Commit& c, std::uint64_t from) {
  std::vector<Seen> seen;
  for (std::uint64_t v = from;; ++v) {
    VRELL_ASSIGN_OR_RETURN(auto found, read_version(c, v));
    if (!found) {
      VRELL_ASSIGN_OR_RETURN(const bool end, past_the_newest(c, v));
      if (end) {
        c.target = v;
        return seen;
      }
      VRELL_ASSIGN_OR_RETURN(found, read_version(c, v));
      if (!found) {
        VRELL_ASSIGN_OR_RETURN(const std::uint64_t latest, c.working.latest_version_id());
        return std::unexpected(Error::commit_conflict(
            latest + 1, fmt::format("Versions after {} were removed by a cleanup while this "
                                    "transaction was prepared; retry on the newest version",
                                    c.transaction.read_version)));
      }
    }
    c.working = found->dataset;
    seen.push_back(std::move(*found));
  }
}

// Steps 2 to 5: catches up with the versions after the read version and checks each one's
// transaction; leaves `target` at the first version that does not exist.
Result<void> catch_up(Commit& c) {
  const std::uint64_t first = c.transaction.read_version + 1;
  VRELL_ASSIGN_OR_RETURN(const auto intervening, walk(c, first));
  for (std::size_t i = 0; i < intervening.size(); ++i) {
    VRELL_TRY(check_transaction(c.transaction, first + i, intervening[i].transaction));
  }
  return {};
}

Result<BuiltManifest> build_candidate(const Commit& c) {
  if (const auto* restore = c.transaction.operation.as<Restore>()) {
    VRELL_ASSIGN_OR_RETURN(auto built, c.transaction.restore_old_manifest(
                                           c.store, c.handler, c.working.base, restore->version,
                                           c.write_params, c.transaction_file));
    // Fragment ids never go back: the restored version may know fewer than the newest one.
    VRELL_TRY(vrell::dataset::transaction::keep_fragment_ids_rising(built.manifest,
                                                                    c.working.manifest.get()));
    return built;
  }
  VRELL_ASSIGN_OR_RETURN(auto indices, load_indices(c.working));
  return c.transaction.build_manifest(c.working.manifest.get(), std::move(indices),
                                      c.transaction_file, c.write_params);
}

Error overdue(const Commit& c) {
  return Error::commit_conflict(
      c.target, fmt::format("This commit took longer than {} s, the longest a commit may take "
                            "while no lock holds its claim; nothing was committed, retry on the "
                            "newest version",
                            kMaxCommitDuration.count()));
}

// After a handler failure that followed a complete manifest file: the committed manifest when
// version `target` names this transaction's file; else the error, with `maybe_committed` set
// unless the outcome is known. It is known when another commit holds the number, and on the
// local file system, whose calls have all ended, each done or not, when they return.
Result<std::optional<Manifest>> after_handler_failure(Commit& c, Error error) {
  auto found = read_version(c, c.target);
  if (found && *found && (*found)->dataset.manifest->transaction_file == c.transaction_file) {
    return std::optional<Manifest>(*(*found)->dataset.manifest);
  }
  const bool taken_by_another = found && found->has_value();
  c.maybe_committed = !taken_by_another && !c.store.is_local();
  return std::unexpected(std::move(error));
}

// One attempt: the committed manifest, or none when another writer took the target version.
Result<std::optional<Manifest>> attempt(Commit& c) {
  VRELL_ASSIGN_OR_RETURN(BuiltManifest candidate, build_candidate(c));
  candidate.manifest.version = c.target;
  const bool recompute = !c.working.manifest->writer_version.has_value();
  VRELL_TRY(migrate_manifest(c.working, candidate.manifest, recompute));
  VRELL_TRY(migrate_indices(c.working, candidate.indices));
  std::optional<std::vector<Index>> indices;
  if (!candidate.indices.empty()) indices = std::move(candidate.indices);
  bool written = false;
  const vrell_table::io::commit::ManifestWriter writer =
      [&](vrell_io::client::Store& store, Manifest& manifest,
          const std::optional<std::vector<Index>>& with,
          const vrell_io::client::Path& path) -> Result<void> {
    VRELL_TRY(vrell::dataset::write_manifest_file_to_path(store, manifest, with, path));
    // Checked last before the handler puts the file in place: once the claim no longer holds, a
    // cleanup may have freed the number this commit is about to take.
    if (!c.claim.holds()) return std::unexpected(overdue(c));
    written = true;
    return {};
  };
  auto committed =
      vrell::dataset::write_manifest_file_with(c.store, c.handler, c.working.base,
                                               candidate.manifest, std::move(indices),
                                               c.write_params, writer);
  if (committed) return std::optional<Manifest>(std::move(candidate.manifest));
  if (committed.error().is_conflict()) return std::optional<Manifest>();
  Error error = std::move(committed).error().into_error();
  // Before a complete file the handler put nothing in place. After it, a handler may fail past
  // its commit point (a lost reply): the version itself tells whether this commit made it.
  if (!written) return std::unexpected(std::move(error));
  return after_handler_failure(c, std::move(error));
}

// After a lost race: every version committed since becomes known and checked, and `target`
// moves past the newest. A winner that is this very transaction (a commit whose success its
// handler did not see) is this commit's own version: it is returned instead of being committed a
// second time.
Result<std::optional<Manifest>> take_winners(Commit& c) {
  const std::uint64_t first = c.target;
  VRELL_ASSIGN_OR_RETURN(const auto winners, walk(c, first));
  for (std::size_t i = 0; i < winners.size(); ++i) {
    const auto& entry = winners[i].transaction;
    if (entry && entry->uuid == c.transaction.uuid) {
      return std::optional<Manifest>(*winners[i].dataset.manifest);
    }
    VRELL_TRY(check_transaction(c.transaction, first + i, entry));
  }
  return std::optional<Manifest>();
}

// A random pause before retry `retry` (1 for the first), taken before catching up with the
// winners so that the walk sees what was committed meanwhile and the next link follows it at
// once. Its mean is as long as the lost attempt took (at least kFirstPause), doubled for each
// retry before it, and the pause is drawn uniformly up to twice the mean: writers who lost to
// each other spread out instead of meeting again, and on a slow store or a busy disk, where an
// attempt takes longer, the pause grows with it.
void pause_before(std::uint32_t retry, std::chrono::microseconds lost_attempt) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::int64_t base = std::max(kFirstPause, lost_attempt).count();
  const std::int64_t mean = base << std::min<std::uint32_t>(retry - 1, 10);
  std::uniform_int_distribution<std::int64_t> spread(0, 2 * mean);
  std::this_thread::sleep_for(std::chrono::microseconds(spread(random)));
}

Result<Manifest> run(Commit& c, const CommitParams& params) {
  VRELL_TRY(catch_up(c));
  for (std::uint32_t attempts = 0; attempts < params.max_retries; ++attempts) {
    const auto started = std::chrono::steady_clock::now();
    VRELL_ASSIGN_OR_RETURN(auto committed, attempt(c));
    if (committed) return std::move(*committed);
    if (attempts + 1 < params.max_retries) {
      pause_before(attempts + 1, std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - started));
    }
    VRELL_ASSIGN_OR_RETURN(auto own, take_winners(c));
    if (own) return std::move(*own);
  }
  return std::unexpected(Error::commit_conflict(
      c.target,
      fmt::format("Failed to commit the transaction after {} retries.", params.max_retries)));
}

}  // namespace

std::expected<Manifest, FailedCommit> try_commit_transaction(
    const Dataset& dataset, const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler, const Transaction& transaction,
    const ManifestWriteParams& write_params, const CommitParams& commit_params) {
  // Written before anything is read: while it holds, the claim keeps cleanups from removing the
  // versions this commit may still look at or claim.
  auto claim =
      VersionClaim::of_transaction(store, dataset.base, transaction, commit_params.lock_claim);
  if (!claim) return std::unexpected(FailedCommit{std::move(claim).error(), false});
  Commit c{store, handler, transaction, write_params, *claim, claim->file_name(), dataset, 0, false};
  auto committed = run(c, commit_params);
  // The file stays when a version names it or may; otherwise the claim deletes it.
  if (committed || c.maybe_committed) claim->keep();
  if (committed) return std::move(*committed);
  return std::unexpected(FailedCommit{std::move(committed).error(), c.maybe_committed});
}

Result<Manifest> commit_transaction(const Dataset& dataset,
                                    const vrell_io::object_store::ObjectStore& store,
                                    const vrell_table::io::commit::CommitHandler& handler,
                                    const Transaction& transaction,
                                    const ManifestWriteParams& write_params,
                                    const CommitParams& commit_params) {
  auto committed =
      try_commit_transaction(dataset, store, handler, transaction, write_params, commit_params);
  if (committed) return std::move(*committed);
  return std::unexpected(std::move(committed.error().error));
}

}  // namespace vrell::io::commit
