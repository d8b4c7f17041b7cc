#pragma once
// Memory accounting of a run. Operators that buffer rows (sort, aggregation) register as
// consumers and grow a reservation before they hold more; a bounded pool refuses a growth that
// does not fit, and a consumer that can spill then writes part of its buffer to disk.
//
// - UnboundedMemoryPool: counts, never refuses.
// - FairSpillPool(size): unspillable consumers take what they need first; the rest is shared
//   equally among the spillable consumers registered at the time of a growth.
//
// A refusal is ResourcesExhausted "Failed to allocate additional <n> bytes for <consumer> with
// <m> bytes already allocated - maximum available is <k>".
//
// Thread-safety: pools may be used from any thread; a reservation is used by one thread at a time.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/query/error.hpp"

namespace platform::query {

struct MemoryConsumer {
  std::string name;
  bool can_spill = false;
};

class MemoryReservation;

class MemoryPool {
 public:
  virtual ~MemoryPool() = default;
  virtual void register_consumer(const MemoryConsumer& consumer) = 0;
  virtual void unregister_consumer(const MemoryConsumer& consumer) = 0;
  /// Grows without a check (memory already held).
  virtual void grow(const MemoryReservation& reservation, std::size_t additional) = 0;
  virtual void shrink(const MemoryReservation& reservation, std::size_t bytes) = 0;
  [[nodiscard]] virtual Result<void> try_grow(const MemoryReservation& reservation,
                                              std::size_t additional) = 0;
  /// Bytes reserved by all consumers.
  virtual std::size_t reserved() const = 0;
  /// Whether a growth can ever be refused.
  virtual bool bounded() const = 0;
};

/// A consumer's share of a pool. Destroying it returns its bytes and unregisters the consumer.
class MemoryReservation {
 public:
  MemoryReservation(std::shared_ptr<MemoryPool> pool, MemoryConsumer consumer);
  ~MemoryReservation();
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

  const MemoryConsumer& consumer() const { return consumer_; }
  std::size_t size() const { return size_; }
  [[nodiscard]] Result<void> try_grow(std::size_t additional);
  void grow(std::size_t additional);
  void shrink(std::size_t bytes);
  /// Returns every byte to the pool.
  void free() { shrink(size_); }

 private:
  std::shared_ptr<MemoryPool> pool_;
  MemoryConsumer consumer_;
  std::size_t size_ = 0;
};

class UnboundedMemoryPool final : public MemoryPool {
 public:
  void register_consumer(const MemoryConsumer&) override {}
  void unregister_consumer(const MemoryConsumer&) override {}
  void grow(const MemoryReservation&, std::size_t additional) override;
  void shrink(const MemoryReservation&, std::size_t bytes) override;
  Result<void> try_grow(const MemoryReservation& r, std::size_t additional) override;
  std::size_t reserved() const override;
  bool bounded() const override { return false; }

 private:
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
};

class FairSpillPool final : public MemoryPool {
 public:
  explicit FairSpillPool(std::size_t pool_size) : pool_size_(pool_size) {}

  void register_consumer(const MemoryConsumer& consumer) override;
  void unregister_consumer(const MemoryConsumer& consumer) override;
  void grow(const MemoryReservation& r, std::size_t additional) override;
  void shrink(const MemoryReservation& r, std::size_t bytes) override;
  Result<void> try_grow(const MemoryReservation& r, std::size_t additional) override;
  std::size_t reserved() const override;
  bool bounded() const override { return true; }
  std::size_t pool_size() const { return pool_size_; }

 private:
  const std::size_t pool_size_;
  mutable std::mutex mutex_;
  std::size_t num_spill_ = 0;
  std::size_t spillable_ = 0;
  std::size_t unspillable_ = 0;
};

}  // namespace platform::query
