/*
 * Counts the processors once and keeps the answer, at least 1 even when the platform reports 0.
 */
#include "vrell_io/encodings/encoder.hpp"

#include <thread>

namespace vrell_io::encodings {

std::size_t processor_count() {
  static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

}  // namespace vrell_io::encodings
