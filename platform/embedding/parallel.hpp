#pragma once
// A fixed number of worker threads for one context: run() enters them (the calling thread
// counts as one of them) and for_range() splits index ranges among them.
//
// Thread-safety: one thread at a time calls run(); for_range() is called inside run().

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace platform::embedding::internal {

class Parallel {
 public:
  explicit Parallel(unsigned threads) : threads_(threads), arena_(static_cast<int>(threads)) {}

  unsigned threads() const { return threads_; }

  template <typename F>
  void run(F&& body) {
    arena_.execute(body);
  }

  /// Calls body(begin, end) on disjoint sub-ranges covering [0, n), in parallel.
  template <typename F>
  void for_range(std::size_t n, std::size_t grain, F&& body) {
    if (n == 0) return;
    if (threads_ == 1 || n <= grain) {
      body(std::size_t{0}, n);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  }

 private:
  unsigned threads_;
  tbb::task_arena arena_;
};

}  // namespace platform::embedding::internal
