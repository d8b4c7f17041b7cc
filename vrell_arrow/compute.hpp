#pragma once
// Arrow's compute kernels must be registered once per process before the first cast or take.

#include <arrow/status.h>

namespace vrell_arrow {

/// Registers Arrow's compute kernels on the first call; later calls return the first outcome.
/// Thread-safe.
arrow::Status ensure_compute_initialized();

}  // namespace vrell_arrow
