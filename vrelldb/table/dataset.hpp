#pragma once
// `vrelldb::table::dataset::DatasetConsistencyWrapper`: the lock and version policy around one
// native table's engine dataset. The held `DatasetRef` either follows the newest committed
// version (`Latest`: reloaded before use once the connection's read-consistency interval has
// passed; never, without one) or is pinned to one version by a checkout (`TimeTravel`: reads
// answer for that version, every change is refused with InvalidInput "table cannot be modified
// when a specific version is checked out").
//
// The wrapper is the only place the table's dataset handle is replaced and its FairRwLock the
// only lock around it. Reads hold a ReadGuard while they need a stable dataset (a query until
// its stream exists); writes take a WriteGuard, or check ensure_mutable, write unlocked and store
// their result with set_latest. A check and the reload it triggers are two steps: two callers
// finding the dataset stale at once both reload, one after the other. The held version only ever
// goes forward while the latest version is followed.
//
// Intervals are measured on a monotonic clock, std::chrono::steady_clock unless a test gives
// its own.
//
// Thread-safety: copies share one state; every operation may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "vrell/dataset.hpp"
#include "vrelldb/error.hpp"
#include "vrelldb/table/fair_rwlock.hpp"

namespace vrelldb::table::dataset {

using vrell::dataset::Dataset;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Interval = std::optional<std::chrono::nanoseconds>;

inline constexpr std::string_view kPinnedMessage =
    "table cannot be modified when a specific version is checked out";

struct Latest {
  Dataset dataset;
  Interval read_consistency_interval;
  std::optional<std::chrono::steady_clock::time_point> last_consistency_check;
};
struct TimeTravel {
  Dataset dataset;
  std::uint64_t version = 0;
};
using DatasetRef = std::variant<Latest, TimeTravel>;

class DatasetConsistencyWrapper {
 public:
  /// Shared access to the held dataset for as long as the guard lives.
  class ReadGuard {
   public:
    const Dataset& operator*() const { return *dataset_; }
    const Dataset* operator->() const { return dataset_; }

   private:
    friend class DatasetConsistencyWrapper;
    ReadGuard(std::shared_lock<FairRwLock> lock, const Dataset* dataset)
        : lock_(std::move(lock)), dataset_(dataset) {}
    std::shared_lock<FairRwLock> lock_;
    const Dataset* dataset_;
  };
  /// Exclusive access to the held dataset for as long as the guard lives.
  class WriteGuard {
   public:
    Dataset& operator*() const { return *dataset_; }
    Dataset* operator->() const { return dataset_; }

   private:
    friend class DatasetConsistencyWrapper;
    WriteGuard(std::unique_lock<FairRwLock> lock, Dataset* dataset)
        : lock_(std::move(lock)), dataset_(dataset) {}
    std::unique_lock<FairRwLock> lock_;
    Dataset* dataset_;
  };

  /// `Latest`, never checked yet. Cannot fail.
  static DatasetConsistencyWrapper new_latest(Dataset dataset, Interval interval, Clock clock = {});

  /// ensure_up_to_date, then the read lock.
  [[nodiscard]] Result<ReadGuard> get() const;
  /// ensure_mutable, ensure_up_to_date, then the write lock.
  [[nodiscard]] Result<WriteGuard> get_mut() const;
  /// ensure_up_to_date, then the write lock, pinned or not (restore commits through the pin).
  [[nodiscard]] Result<WriteGuard> get_mut_pinned() const;
  /// InvalidInput (the pinned message) when pinned.
  [[nodiscard]] Result<void> ensure_mutable() const;
  [[nodiscard]] Result<void> ensure_up_to_date() const;
  /// Pinned: the held version is the pinned one. Latest: no interval, or the time since the
  /// last check is strictly below it (no check yet: stale).
  [[nodiscard]] Result<bool> is_up_to_date() const;
  /// Latest: checks out the newest version (even when it is the held one; again when the newest
  /// manifest vanished under the reader, vrell::dataset::builder::checkout_latest) and notes the
  /// time; an older one than the held version is never taken. Pinned: checks the pinned version
  /// out again and keeps the held dataset.
  [[nodiscard]] Result<void> reload() const;
  /// Pins `version`; the pinned version again reads nothing. A failed checkout changes nothing.
  [[nodiscard]] Result<void> as_time_travel(std::uint64_t version) const;
  /// Pinned: checks that the newest version opens, then follows the latest version again with
  /// the held dataset, `interval` and the last check now. Latest: nothing changes.
  [[nodiscard]] Result<void> as_latest(Interval interval) const;
  /// Stores a dataset a write produced, unless the held one is newer (writes on several threads
  /// may finish in any order; the handle never goes back). Pinned (a checkout landed while the
  /// write ran): the write has committed all the same, so nothing is stored and the answer is
  /// success; the handle stays at its pinned version. Cannot fail.
  [[nodiscard]] Result<void> set_latest(Dataset dataset) const;

  /// A copy of the held dataset as it is, neither checked nor reloaded (read lock): for a write
  /// that looks for the newest version itself and only needs to know whether this is it.
  Dataset peek() const;
  /// The pinned version, or none when following the latest version (read lock).
  std::optional<std::uint64_t> pinned_version() const;
  /// `DatasetConsistencyWrapper(Latest { dataset: ..., read_consistency_interval: ...,
  /// last_consistency_check: ... })`.
  std::string debug() const;

 private:
  struct State {
    mutable FairRwLock lock;
    DatasetRef ref;
    Clock clock;
  };
  explicit DatasetConsistencyWrapper(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vrelldb::table::dataset
