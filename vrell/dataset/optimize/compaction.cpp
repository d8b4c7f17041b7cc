#include "vrell/dataset/optimize/compaction.hpp"

#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset::optimize {

CompactionOptions CompactionOptions::defaults() {
  CompactionOptions options;
  options.num_threads = vrell_core::utils::runtime::processor_count();
  return options;
}

}  // namespace vrell::dataset::optimize
