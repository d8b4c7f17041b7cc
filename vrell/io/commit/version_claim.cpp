#include "vrell/io/commit/version_claim.hpp"

#include <utility>

#include "vrell/io/commit/transaction_file.hpp"
#include "vrell_io/client/local_fs.hpp"

namespace vrell::io::commit {

namespace tx = vrell::dataset::transaction;
using vrell_io::client::Path;
using vrell_io::object_store::ObjectStore;

vrell_core::Result<VersionClaim> VersionClaim::of_transaction(const ObjectStore& store, Path base,
                                                              const tx::Transaction& transaction) {
  // Started before the file is written: its modification time, which a cleanup counts from, is
  // never earlier than this.
  const auto started = std::chrono::steady_clock::now();
  VRELL_ASSIGN_OR_RETURN(std::string name, write_transaction_file(store, base, transaction));
  VersionClaim claim(store, std::move(base), std::move(name), started);
  if (store.is_local()) {
    const Path path = claim.base_.known_child(kTransactionsDir).known_child(claim.name_);
    claim.lock_ = ClaimLock::take(vrell_io::client::LocalFileSystem::file_path(path));
  }
  return claim;
}

vrell_core::Result<VersionClaim> VersionClaim::take(const ObjectStore& store, Path base,
                                                    std::uint64_t read_version) {
  const auto claim =
      tx::Transaction::create(read_version, tx::operation::ReserveFragments{0}, std::nullopt);
  return of_transaction(store, std::move(base), claim);
}

VersionClaim::VersionClaim(const ObjectStore& store, Path base, std::string name,
                           std::chrono::steady_clock::time_point started)
    : store_(&store), base_(std::move(base)), name_(std::move(name)), started_(started) {}

VersionClaim::VersionClaim(VersionClaim&& other) noexcept
    : store_(other.store_),
      base_(std::move(other.base_)),
      name_(std::exchange(other.name_, std::string())),
      started_(other.started_),
      lock_(std::exchange(other.lock_, std::nullopt)),
      kept_(other.kept_) {}

VersionClaim::~VersionClaim() {
  lock_.reset();
  if (!name_.empty() && !kept_) remove_transaction_file(*store_, base_, name_);
}

bool VersionClaim::holds_at(std::chrono::steady_clock::time_point now) const {
  return lock_.has_value() || now - started_ < kMaxCommitDuration;
}

bool claim_holds(const ObjectStore& store, const vrell_io::client::ObjectMeta& meta,
                 vrell_core::utils::temporal::UtcDateTime now) {
  if (store.is_local()) {
    const auto held =
        ClaimLock::is_held(vrell_io::client::LocalFileSystem::file_path(meta.location));
    if (held) return *held;
  }
  return meta.last_modified > now - kClaimLifetime;
}

}  // namespace vrell::io::commit
