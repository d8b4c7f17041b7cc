#pragma once
// `vrell::io::commit::ClaimLock`: the lock a live writer holds on its claim file on the local file
// system (commit/version_claim.hpp). It is an advisory whole-file lock of the kind the kernel
// drops when the process ends, however it ends (kill -9 included), so a cleanup of old versions
// can tell a claim whose writer is gone from a live one at once, whatever the claim's age.
//
// The locks belong to one opening of the file, not to the process: a probe by a cleanup in the
// writer's own process sees the writer's lock, and closing the probe never drops it.
//
// Thread-safety: a lock is owned by one holder; probes may run on any thread.

#include <filesystem>
#include <optional>

namespace vrell::io::commit {

class ClaimLock;

/// How a writer takes the lock of its claim file: ClaimLock::take, or a stand-in that fails, for
/// tests of a lock that could not be taken.
using ClaimLocker = std::optional<ClaimLock> (*)(const std::filesystem::path& path);

class ClaimLock {
 public:
  /// Locks the file at `path` exclusively, waiting while probes hold it for a moment. None when
  /// the file cannot be opened or the file system refuses the lock.
  [[nodiscard]] static std::optional<ClaimLock> take(const std::filesystem::path& path);

  /// Whether some open lock holds the file at `path`: false when none does or the file is gone,
  /// none when that cannot be told (the file cannot be opened, or its file system has no locks).
  [[nodiscard]] static std::optional<bool> is_held(const std::filesystem::path& path);

  ClaimLock(ClaimLock&& other) noexcept;
  ClaimLock& operator=(ClaimLock&& other) noexcept;
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;
  /// Drops the lock.
  ~ClaimLock();

 private:
  explicit ClaimLock(int fd) : fd_(fd) {}
  int fd_ = -1;  ///< -1 once moved from
};

}  // namespace vrell::io::commit
