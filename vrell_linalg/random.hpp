#pragma once
// `vrell_linalg::random`: a small, fast, non-cryptographic generator (xoshiro256**) and uniform
// selection of distinct indices, for k-means sampling and initial centroids.
//
// Thread-safety: a generator is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrell_linalg::random {

class SmallRng {
 public:
  /// Seeded from the operating system's entropy (std::random_device).
  static SmallRng from_entropy();
  /// A generator whose sequence depends only on `seed` (tests and benchmarks).
  explicit SmallRng(std::uint64_t seed);

  std::uint64_t next_u64();
  /// Uniform in [0, bound). Requires: bound >= 1.
  std::uint64_t below(std::uint64_t bound);

 private:
  std::uint64_t s_[4];
};

/// `count` distinct indices of [0, n), every subset of that size equally likely, chosen by
/// reservoir selection and returned in the reservoir's order (not sorted).
/// Requires: count <= n.
std::vector<std::size_t> sample_indices(SmallRng& rng, std::size_t n, std::size_t count);

}  // namespace vrell_linalg::random
