#include "vrell_core/utils/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

namespace vrell_core::utils::runtime {

namespace {

std::size_t online_processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n > 0) return static_cast<std::size_t>(n);
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

}  // namespace

CpuRuntime& CpuRuntime::instance() {
  // Never torn down: worker threads may still be waiting for work when the process exits.
  static CpuRuntime* runtime = new CpuRuntime(online_processors());
  return *runtime;
}

CpuRuntime::CpuRuntime(std::size_t workers) : workers_(workers) {
  for (std::size_t i = 0; i < workers_; ++i) {
    std::thread([this] { run_worker(); }).detach();
  }
}

void CpuRuntime::submit(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void CpuRuntime::run_worker() {
  pthread_setname_np(pthread_self(), kThreadName);
  while (true) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace vrell_core::utils::runtime
