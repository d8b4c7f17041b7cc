/*
 * A caller that cannot take the lock at once queues a Waiter that lives on its own stack, and
 * grant(), run by both unlocks under mutex_, updates readers_ or writer_ on the waiter's behalf
 * before waking it, so a woken thread already owns the lock.
 */
#include "vrelldb/table/fair_rwlock.hpp"

namespace vrelldb::table {

void FairRwLock::wait_turn(std::unique_lock<std::mutex>& guard, bool writer) {
  Waiter self;
  self.writer = writer;
  queue_.push_back(&self);
  self.cv.wait(guard, [&] { return self.granted; });
}

void FairRwLock::grant() {
  while (!queue_.empty()) {
    Waiter* front = queue_.front();
    if (front->writer) {
      if (writer_ || readers_ > 0) return;
      writer_ = true;
    } else {
      if (writer_) return;
      ++readers_;
    }
    front->granted = true;
    queue_.pop_front();
    front->cv.notify_one();
    // After a reader the loop goes on: a queue of reader, reader, writer, reader lets the first
    // two in together and stops at the writer.
    if (writer_) return;
  }
}

void FairRwLock::lock() {
  std::unique_lock guard(mutex_);
  if (queue_.empty() && !writer_ && readers_ == 0) {
    writer_ = true;
    return;
  }
  wait_turn(guard, true);
}

void FairRwLock::unlock() {
  std::lock_guard guard(mutex_);
  writer_ = false;
  grant();
}

void FairRwLock::lock_shared() {
  std::unique_lock guard(mutex_);
  if (queue_.empty() && !writer_) {
    ++readers_;
    return;
  }
  wait_turn(guard, false);
}

void FairRwLock::unlock_shared() {
  std::lock_guard guard(mutex_);
  --readers_;
  grant();
}

std::size_t FairRwLock::waiting() {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

}  // namespace vrelldb::table
