#pragma once
// `vrelldb::table::FairRwLock`: many readers or one writer, served strictly in arrival order: a
// waiting writer holds back every reader that arrives after it, so a stream of queries never
// starves a write (std::shared_mutex promises no order). Blocking; meets the SharedMutex
// requirements, so std::shared_lock and std::unique_lock work with it.
//
// Thread-safety: any thread may lock and unlock; a lock is released by the thread that holds it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vrelldb::table {

class FairRwLock {
 public:
  FairRwLock() = default;
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  /// How many callers wait for their turn right now.
  std::size_t waiting();

 private:
  struct Waiter {
    bool writer = false;
    bool granted = false;
    std::condition_variable cv;
  };
  void wait_turn(std::unique_lock<std::mutex>& guard, bool writer);
  /// Grants the front of the queue whatever can run now. Requires: mutex_ held.
  void grant();

  std::mutex mutex_;
  std::deque<Waiter*> queue_;
  std::size_t readers_ = 0;
  bool writer_ = false;
};

}  // namespace vrelldb::table
