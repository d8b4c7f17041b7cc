/*
 * Runs queued tasks on fixed groups of named threads and provides two process-wide pools. submit
 * queues a task under the mutex and wakes one worker; workers sleep until there is a task or a
 * stop request. Destruction sets the stop flag, wakes the workers and joins them once the queue
 * has drained.
 */
#include "vrell_core/utils/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace vrell_core::utils::runtime {

namespace {

// The pool whose worker the calling thread is, if any.
thread_local const ThreadPool* current_pool = nullptr;

std::size_t online_processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n > 0) return static_cast<std::size_t>(n);
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

}  // namespace

std::size_t processor_count() {
  // Determined once, on first use; later changes in the number of online processors are not picked
  // up.
  static const std::size_t count = online_processors();
  return count;
}

ThreadPool::ThreadPool(std::string name, std::size_t workers) : name_(std::move(name)) {
  // With zero workers, queued tasks would never run.
  workers = std::max<std::size_t>(workers, 1);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run_worker(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::submit(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

bool ThreadPool::on_worker_thread() const { return current_pool == this; }

void ThreadPool::run_worker() {
  const std::string short_name = name_.substr(0, 15);  // the kernel keeps 15 characters
  pthread_setname_np(pthread_self(), short_name.c_str());
  current_pool = this;
  while (true) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so other workers can take tasks meanwhile and the task itself
    // may call submit on this pool.
    task();
  }
}

ThreadPool& cpu_pool() {
  // Never torn down: workers may still be waiting for work when the process exits.
  static ThreadPool* pool = new ThreadPool(kThreadName, processor_count());
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(kBlockingThreadName, 2 * processor_count());
  return *pool;
}

}  // namespace vrell_core::utils::runtime
