/*
 * Runs one job at a time across the calling thread and a fixed set of workers. run_job() publishes
 * the job under the mutex, after which threads claim chunks without it through an atomic counter,
 * and the caller returns once the finished indices add up to n. Idle workers yield for a while,
 * then sleep on the condition variable.
 */
#include "platform/embedding/parallel.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace platform::embedding::internal {

namespace {
// How long an idle worker keeps yielding before it sleeps: longer than the matrix products
// between two phases of a decode.
constexpr std::chrono::microseconds kYieldFor{2000};
}  // namespace

Parallel::Parallel(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Parallel::~Parallel() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Parallel::run_job(std::size_t n, std::size_t grain, void* body, Trampoline call) {
  assert(n + grain < (std::size_t{1} << 32));  // the index shares claim_ with the generation
  Job job;
  bool sleeping;
  {
    std::lock_guard lock(mutex_);
    job = Job{job_.generation + 1, body, call, n, grain};
    job_ = job;
    // Reset before claim_ opens the new job; the other way round, a chunk finished early could
    // have its count wiped and the caller would wait forever.
    done_.store(0, std::memory_order_relaxed);
    claim_.store(static_cast<std::uint64_t>(job.generation) << 32, std::memory_order_release);
    published_.store(job.generation, std::memory_order_release);
    sleeping = sleepers_ > 0;
  }
  if (sleeping) wake_.notify_all();
  work(job);
  // Chunks claimed by workers may still be running; the body lives until they finish.
  for (std::size_t done = done_.load(std::memory_order_acquire); done != n;
       done = done_.load(std::memory_order_acquire)) {
    done_.wait(done, std::memory_order_acquire);
  }
}

void Parallel::work(const Job& job) {
  const std::uint64_t tag = static_cast<std::uint64_t>(job.generation) << 32;
  std::uint64_t current = claim_.load(std::memory_order_acquire);
  // With n = 100 and grain = 32 the chunks start at 0, 32, 64 and 96, the last one ending at 100;
  // the next index, 128, ends the loop. A failed exchange reloads `current`, so generation and
  // index are both tested again.
  while ((current & ~0xffffffffull) == tag) {
    const std::size_t begin = current & 0xffffffffull;
    if (begin >= job.n) return;
    if (!claim_.compare_exchange_weak(current, current + job.grain, std::memory_order_acq_rel)) {
      continue;
    }
    const std::size_t end = std::min(job.n, begin + job.grain);
    job.call(job.body, begin, end);
    if (done_.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == job.n) {
      done_.notify_all();
    }
    current = claim_.load(std::memory_order_acquire);
  }
}

void Parallel::worker_loop() {
  std::uint32_t seen = 0;
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + kYieldFor;
    while (published_.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    Job job;
    {
      std::unique_lock lock(mutex_);
      ++sleepers_;
      // The predicate compares generations, so a worker that missed several jobs goes straight to
      // the latest.
      wake_.wait(lock, [&] { return stop_ || job_.generation != seen; });
      --sleepers_;
      if (stop_) return;
      job = job_;
      seen = job.generation;
    }
    work(job);
  }
}

}  // namespace platform::embedding::internal
