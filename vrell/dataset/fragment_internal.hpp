#pragma once
// Helpers shared by the fragment units.

#include <cstddef>
#include <utility>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/fan_out.hpp"

namespace vrell::dataset::fragment_internal {

/// Runs `first` and `second` (each returning Result<void>) at once on the blocking pool; the
/// first one's failure is answered before the second one's.
template <typename A, typename B>
[[nodiscard]] vrell_core::Result<void> run_both(A&& first, B&& second) {
  return vrell_core::utils::fan_out::in_order(
      vrell_core::utils::runtime::blocking_pool(), 2, 2,
      [&](std::size_t i) -> vrell_core::Result<void> { return i == 0 ? first() : second(); });
}

}  // namespace vrell::dataset::fragment_internal
