/*
 * Keeps the status of Arrow's one registration run in a function-local static, which C++
 * initialises under a lock.
 */
#include "vrell_arrow/compute.hpp"

#include <arrow/compute/initialize.h>

#include <mutex>

namespace vrell_arrow {

arrow::Status ensure_compute_initialized() {
  static const arrow::Status status = arrow::compute::Initialize();
  return status;
}

}  // namespace vrell_arrow
