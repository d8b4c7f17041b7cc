/*
 * Keeps byte counts for running operators; no memory is allocated here. A reservation passes each
 * growth or shrink to its pool, which updates its totals under a mutex, and then adjusts its own
 * size_. The fair pool keeps one total for spillable and one for unspillable consumers, and
 * can_spill selects which of them a call touches.
 */
#include "platform/query/memory_pool.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform::query {

namespace {

Error refusal(const MemoryReservation& r, std::size_t additional, std::size_t available) {
  return Error::resources_exhausted(fmt::format(
      "Failed to allocate additional {} bytes for {} with {} bytes already allocated - maximum "
      "available is {}",
      additional, r.consumer().name, r.size(), available));
}

}  // namespace

MemoryReservation::MemoryReservation(std::shared_ptr<MemoryPool> pool, MemoryConsumer consumer)
    : pool_(std::move(pool)), consumer_(std::move(consumer)) {
  pool_->register_consumer(consumer_);
}

MemoryReservation::~MemoryReservation() {
  // The bytes go back while the consumer still counts as registered; unregistering a spillable one
  // then raises the share of the others.
  free();
  pool_->unregister_consumer(consumer_);
}

Result<void> MemoryReservation::try_grow(std::size_t additional) {
  auto r = pool_->try_grow(*this, additional);
  // Raised only after the pool agrees, because the fair pool reads size() as the holding before
  // this growth. A refusal leaves both counts as they were.
  if (r) size_ += additional;
  return r;
}

void MemoryReservation::grow(std::size_t additional) {
  pool_->grow(*this, additional);
  size_ += additional;
}

void MemoryReservation::shrink(std::size_t bytes) {
  // Clamping to what is held keeps size_ from wrapping below zero; a free() with nothing held
  // never reaches the pool.
  bytes = std::min(bytes, size_);
  if (bytes == 0) return;
  pool_->shrink(*this, bytes);
  size_ -= bytes;
}

void UnboundedMemoryPool::grow(const MemoryReservation&, std::size_t additional) {
  std::lock_guard lock(mutex_);
  used_ += additional;
}

void UnboundedMemoryPool::shrink(const MemoryReservation&, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= std::min(used_, bytes);
}

Result<void> UnboundedMemoryPool::try_grow(const MemoryReservation& r, std::size_t additional) {
  // grow() takes the lock itself, so mutex_ must not be held here: std::mutex is not recursive.
  grow(r, additional);
  return {};
}

std::size_t UnboundedMemoryPool::reserved() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void FairSpillPool::register_consumer(const MemoryConsumer& consumer) {
  if (!consumer.can_spill) return;
  std::lock_guard lock(mutex_);
  ++num_spill_;
}

void FairSpillPool::unregister_consumer(const MemoryConsumer& consumer) {
  if (!consumer.can_spill) return;
  std::lock_guard lock(mutex_);
  --num_spill_;
}

void FairSpillPool::grow(const MemoryReservation& r, std::size_t additional) {
  std::lock_guard lock(mutex_);
  (r.consumer().can_spill ? spillable_ : unspillable_) += additional;
}

void FairSpillPool::shrink(const MemoryReservation& r, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  std::size_t& used = r.consumer().can_spill ? spillable_ : unspillable_;
  used -= std::min(used, bytes);
}

Result<void> FairSpillPool::try_grow(const MemoryReservation& r, std::size_t additional) {
  std::lock_guard lock(mutex_);
  if (r.consumer().can_spill) {
    // Each spillable consumer may hold an equal share of what the unspillable ones leave.
    const std::size_t spill_available = pool_size_ - std::min(pool_size_, unspillable_);
    // With a pool of 100, 20 unspillable bytes and 2 spillable consumers, the share is 40; one
    // holding 30 may grow by 10 but not by 11.
    const std::size_t share = spill_available / std::max<std::size_t>(num_spill_, 1);
    // A share falls when consumers register or unspillable bytes grow, so a holding can exceed it;
    // the min then gives 0 instead of a wrapped value.
    const std::size_t available = share - std::min(share, r.size());
    if (additional > available) return std::unexpected(refusal(r, additional, available));
    spillable_ += additional;
    return {};
  }
  const std::size_t held = unspillable_ + spillable_;
  // The unchecked grow() can push the held bytes past pool_size_, hence the min here too.
  const std::size_t available = pool_size_ - std::min(pool_size_, held);
  if (additional > available) return std::unexpected(refusal(r, additional, available));
  unspillable_ += additional;
  return {};
}

std::size_t FairSpillPool::reserved() const {
  std::lock_guard lock(mutex_);
  return spillable_ + unspillable_;
}

}  // namespace platform::query
