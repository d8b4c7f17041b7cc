#include "vrell/io/commit/version_claim.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "vrell/io/commit/transaction_file.hpp"
#include "vrell_io/client/local_fs.hpp"

namespace vrell::io::commit {

namespace tx = vrell::dataset::transaction;
using vrell_io::client::Path;
using vrell_io::object_store::ObjectStore;

namespace {

/// The mark beside the claim file at `claim`.
Path mark_of(const Path& claim) {
  auto parts = claim.parts();
  parts.back() += kUnlockedMarkSuffix;
  return Path::from_parts(parts);
}

}  // namespace

vrell_core::Result<VersionClaim> VersionClaim::of_transaction(const ObjectStore& store, Path base,
                                                              const tx::Transaction& transaction,
                                                              ClaimLocker lock) {
  // Started before the file is written: its modification time, which a cleanup counts from, is
  // never earlier than this.
  const auto started = std::chrono::steady_clock::now();
  VRELL_ASSIGN_OR_RETURN(std::string name, write_transaction_file(store, base, transaction));
  VersionClaim claim(store, std::move(base), std::move(name), started);
  if (!store.is_local()) return claim;
  const Path path = claim.base_.known_child(kTransactionsDir).known_child(claim.name_);
  claim.lock_ = lock(vrell_io::client::LocalFileSystem::file_path(path));
  if (claim.lock_) return claim;
  // Without the mark a cleanup would find the lock free and take the claim for one whose writer
  // has ended, while this writer trusts its claim for kMaxCommitDuration.
  const Path mark = mark_of(path);
  auto put = store.inner->put(mark, std::make_shared<arrow::Buffer>(nullptr, 0));
  if (!put) {
    return std::unexpected(vrell_core::Error::io(
        fmt::format("writing {}: {}", store.display_path(mark), put.error().to_string())));
  }
  claim.marked_ = true;
  return claim;
}

vrell_core::Result<VersionClaim> VersionClaim::take(const ObjectStore& store, Path base,
                                                    std::uint64_t read_version, ClaimLocker lock) {
  const auto claim =
      tx::Transaction::create(read_version, tx::operation::ReserveFragments{0}, std::nullopt);
  return of_transaction(store, std::move(base), claim, lock);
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
      marked_(other.marked_),
      kept_(other.kept_) {}

VersionClaim::~VersionClaim() {
  lock_.reset();
  if (name_.empty()) return;
  if (!kept_) remove_transaction_file(*store_, base_, name_);
  // After the claim's file: a claim still there keeps its mark.
  if (marked_) remove_transaction_file(*store_, base_, name_ + std::string(kUnlockedMarkSuffix));
}

bool VersionClaim::holds_at(std::chrono::steady_clock::time_point now) const {
  return lock_.has_value() || now - started_ < kMaxCommitDuration;
}

bool claim_holds(const ObjectStore& store, const vrell_io::client::ObjectMeta& meta,
                 vrell_core::utils::temporal::UtcDateTime now) {
  const bool young = meta.last_modified > now - kClaimLifetime;
  if (!store.is_local()) return young;
  const auto file = vrell_io::client::LocalFileSystem::file_path(meta.location);
  const auto held = ClaimLock::is_held(file);
  if (!held) return young;
  if (*held) return true;
  // A free lock ends the claim unless its writer could not take the lock at all.
  std::error_code ec;
  const bool marked = std::filesystem::exists(
      vrell_io::client::LocalFileSystem::file_path(mark_of(meta.location)), ec);
  return (marked || ec) && young;
}

}  // namespace vrell::io::commit
