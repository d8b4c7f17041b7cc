/*
 * Runs numbered tasks on the calling thread plus short-lived helpers that share one counter, and
 * returns the values in index order or the failure with the lowest index.
 */
#pragma once
// The body of run_ordered (included by encoder.hpp).

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace vrell_io::encodings {

template <typename T, typename F>
Result<std::vector<T>> run_ordered(std::size_t count, std::size_t limit, F&& task) {
  std::vector<std::optional<Result<T>>> results(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      // Indexes are handed out in rising order and a claimed one is run even if the flag is set
      // meanwhile, so an empty slot can only follow a failed one.
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      results[i].emplace(task(i));
      if (!results[i]->has_value()) failed.store(true, std::memory_order_relaxed);
    }
  };
  const std::size_t threads = std::min(count, std::max<std::size_t>(limit, 1));
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
  worker();
  helpers.clear();  // joins
  std::vector<T> out;
  out.reserve(count);
  for (auto& r : results) {
    if (!r) continue;  // not started after a failure; the failure comes first in order below
    if (!r->has_value()) return std::unexpected(std::move(*r).error());
    out.push_back(std::move(**r));
  }
  return out;
}

}  // namespace vrell_io::encodings
