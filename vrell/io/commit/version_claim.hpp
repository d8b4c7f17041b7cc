#pragma once
// `vrell::io::commit::VersionClaim`: the mark that keeps cleanups of old versions
// (vrell/dataset/cleanup) from removing the versions after a read version while a commit, or a
// longer operation that ends in one, may still read them or claim one of their numbers. The claim
// is a transaction file that no manifest names: every commit writes its own transaction file as
// its claim before it looks at any version (commit_transaction), and a compaction takes one from
// before planning until its Rewrite commits.
//
// How long a claim holds, so that a writer that is gone stops holding cleanups at once or within
// minutes:
// - On the local file system the writer locks the file right after writing it (claim_lock.hpp)
//   and keeps the lock until the claim is dropped; the kernel drops it with the process, however
//   the process ends. Such a claim holds while its lock is held, whatever its age. A claim whose
//   lock is found free holds nothing: its writer has ended, or is between writing the file and
//   locking it and has read no version yet, so every version a cleanup may then remove lies below
//   the numbers that writer will claim.
// - Elsewhere, and wherever a lock cannot be taken or tested, a claim holds for kClaimLifetime
//   after its file was last modified. The writer keeps its side of that bound: a commit whose claim
//   holds no lock must put its manifest in place within kMaxCommitDuration of starting to write
//   its claim; one that would take longer fails (CommitConflict), having committed nothing.
// - A local writer whose lock could not be taken (the file system refused it, or the process ran
//   out of descriptors) tells cleanups so before it reads any version: it writes the empty mark
//   "{claim}.unlocked" beside its claim, and a claim with a mark holds by its age even while its
//   lock is found free. The mark goes with the claim; one a killed writer left is deleted by a
//   cleanup once older than the unverified-file age, like any file no version names.
// kClaimLifetime leaves kClaimAllowance past that bound for the last store call of the commit
// and for clocks that disagree between the store and the cleanup's machine.
//
// A claim dropped deletes its file (best effort), unless it was kept because a version names it or
// may name it.
//
// Thread-safety: a claim is owned by one holder; it shares only the store. claim_holds may run on
// any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrell/dataset/transaction.hpp"
#include "vrell/io/commit/claim_lock.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/temporal.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/client/store.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell::io::commit {

/// The longest a commit may take, from starting to write its claim to putting its manifest in
/// place, when no lock holds its claim.
inline constexpr std::chrono::seconds kMaxCommitDuration{60};
/// What a cleanup allows past kMaxCommitDuration: the commit's last store call, and clocks.
inline constexpr std::chrono::seconds kClaimAllowance{60};
/// How long a claim without a lock holds the versions after its read version.
inline constexpr std::chrono::seconds kClaimLifetime = kMaxCommitDuration + kClaimAllowance;
/// What a claim's mark adds to the claim's file name: "{claim}.unlocked".
inline constexpr std::string_view kUnlockedMarkSuffix = ".unlocked";

class VersionClaim {
 public:
  /// Writes `transaction`'s file under base/_transactions as the claim (write_transaction_file)
  /// and, on the local file system, locks it with `lock`, or marks it when the lock cannot be
  /// taken. `store` must outlive the claim. Errors: write_transaction_file's; IO "writing
  /// <mark>: <store's text>" (the claim's file is deleted again).
  [[nodiscard]] static vrell_core::Result<VersionClaim> of_transaction(
      const vrell_io::object_store::ObjectStore& store, vrell_io::client::Path base,
      const vrell::dataset::transaction::Transaction& transaction,
      ClaimLocker lock = &ClaimLock::take);
  /// A claim on `read_version` alone: the file of an empty ReserveFragments transaction, which is
  /// valid to anything reading the folder. Errors: of_transaction's.
  [[nodiscard]] static vrell_core::Result<VersionClaim> take(
      const vrell_io::object_store::ObjectStore& store, vrell_io::client::Path base,
      std::uint64_t read_version, ClaimLocker lock = &ClaimLock::take);

  VersionClaim(VersionClaim&& other) noexcept;
  VersionClaim& operator=(VersionClaim&&) = delete;
  VersionClaim(const VersionClaim&) = delete;
  VersionClaim& operator=(const VersionClaim&) = delete;
  /// Drops the lock, then deletes the file unless kept, and the mark.
  ~VersionClaim();

  /// The claim's file name below base/_transactions.
  const std::string& file_name() const { return name_; }
  /// Whether a cleanup still honours the claim: its lock is held, or less than kMaxCommitDuration
  /// has passed since it was started. A step that must happen under the claim (the one that puts
  /// a manifest in place) checks this right before it.
  bool holds() const { return holds_at(std::chrono::steady_clock::now()); }
  /// holds() as it would answer at `now`.
  bool holds_at(std::chrono::steady_clock::time_point now) const;
  /// Whether the claim holds by its lock rather than by its age.
  bool locked() const { return lock_.has_value(); }
  /// Keeps the file when the claim is dropped: a version names it, or may.
  void keep() { kept_ = true; }

 private:
  VersionClaim(const vrell_io::object_store::ObjectStore& store, vrell_io::client::Path base,
               std::string name, std::chrono::steady_clock::time_point started);

  const vrell_io::object_store::ObjectStore* store_;
  vrell_io::client::Path base_;
  std::string name_;  ///< empty once moved from
  std::chrono::steady_clock::time_point started_;
  std::optional<ClaimLock> lock_;
  bool marked_ = false;  ///< a local claim whose lock could not be taken
  bool kept_ = false;
};

/// Whether the claim file `meta` (a transaction file no manifest names, as listed from `store`)
/// still holds the versions after its read version at `now`: by its lock on the local file
/// system unless the claim is marked; else, when the lock cannot be tested, or for a marked
/// claim whose lock is free, while younger than kClaimLifetime.
[[nodiscard]] bool claim_holds(const vrell_io::object_store::ObjectStore& store,
                               const vrell_io::client::ObjectMeta& meta,
                               vrell_core::utils::temporal::UtcDateTime now);

}  // namespace vrell::io::commit
