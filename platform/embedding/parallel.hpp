#pragma once
// The worker threads of one context. for_range() splits an index range into chunks that the
// calling thread and the workers claim until none is left.
//
// Decodes alternate between these element-wise phases and matrix products that run on the BLAS
// library's own threads, a fraction of a millisecond each. Idle workers therefore first wait by
// yielding the processor (so the matrix product's threads run, and the next phase finds the
// workers awake) and go to sleep only after a longer pause.
//
// Thread-safety: one thread at a time calls for_range(); the body runs on several threads.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::embedding::internal {

class Parallel {
 public:
  /// `threads` counts the calling thread: threads - 1 workers are started.
  explicit Parallel(unsigned threads);
  ~Parallel();
  Parallel(const Parallel&) = delete;
  Parallel& operator=(const Parallel&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  /// Calls body(begin, end) on disjoint chunks of at most `grain` indices covering [0, n), on
  /// the calling thread and the workers; returns when every chunk is done.
  template <typename F>
  void for_range(std::size_t n, std::size_t grain, F&& body) {
    if (n == 0) return;
    if (grain == 0) grain = 1;
    if (workers_.empty() || n <= grain) {
      for (std::size_t begin = 0; begin < n; begin += grain) body(begin, std::min(n, begin + grain));
      return;
    }
    run_job(n, grain, &body,
            [](void* f, std::size_t b, std::size_t e) { (*static_cast<F*>(f))(b, e); });
  }

 private:
  using Trampoline = void (*)(void*, std::size_t, std::size_t);

  struct Job {
    std::uint32_t generation = 0;
    void* body = nullptr;
    Trampoline call = nullptr;
    std::size_t n = 0;
    std::size_t grain = 1;
  };

  void run_job(std::size_t n, std::size_t grain, void* body, Trampoline call);
  void work(const Job& job);
  void worker_loop();

  // The current job, read by workers under the mutex. `claim_` packs the job's generation
  // (high 32 bits) with its next index (low 32 bits), so that a worker holding an older job can
  // never take a chunk of a later one.
  Job job_;
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<std::uint32_t> published_{0};  // job_.generation, for waiting without the mutex
  unsigned sleepers_ = 0;                    // workers blocked on wake_, under mutex_

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform::embedding::internal
