#pragma once
// `vrell::io::commit::VersionClaim`: keeps cleanups of old versions from removing the versions
// after a read version while a long operation prepares a commit on it (a compaction rewrites its
// files between planning and committing, and its final commit must still read every version
// committed meanwhile). The claim is a transaction file no manifest names, the same mark every
// commit leaves while it runs (commit/transaction_file.hpp); it is deleted when the claim is
// dropped (best effort). A process killed while holding one leaves the file, which cleanups honour
// for the unverified-file age and then delete.
//
// Thread-safety: a claim is owned by one holder; it shares only the store handle.

#include <cstdint>
#include <memory>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell::io::commit {

class VersionClaim {
 public:
  /// Writes the claim under base/_transactions. Errors: write_transaction_file's.
  [[nodiscard]] static vrell_core::Result<VersionClaim> take(
      std::shared_ptr<const vrell_io::object_store::ObjectStore> store, vrell_io::client::Path base,
      std::uint64_t read_version);

  VersionClaim(VersionClaim&& other) noexcept;
  VersionClaim& operator=(VersionClaim&&) = delete;
  VersionClaim(const VersionClaim&) = delete;
  VersionClaim& operator=(const VersionClaim&) = delete;
  ~VersionClaim();

 private:
  VersionClaim(std::shared_ptr<const vrell_io::object_store::ObjectStore> store,
               vrell_io::client::Path base, std::string name);

  std::shared_ptr<const vrell_io::object_store::ObjectStore> store_;
  vrell_io::client::Path base_;
  std::string name_;  ///< empty once moved from
};

}  // namespace vrell::io::commit
