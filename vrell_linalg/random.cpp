/*
 * Expands one 64-bit seed into four words of state, steps that state to yield 64-bit values, and
 * maps those to bounded integers that drive a reservoir selection of indices. Bounded draws and
 * selections advance the caller's generator, so the order of calls decides the results.
 */
#include "vrell_linalg/random.hpp"

#include <cassert>
#include <random>

namespace vrell_linalg::random {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E37'79B9'7F4A'7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SmallRng::SmallRng(std::uint64_t seed) {
  // splitmix64 advances seed by reference, so the four words differ; an all-zero state, which
  // next_u64 could never leave, cannot arise even from seed 0.
  for (auto& word : s_) word = splitmix64(seed);
}

SmallRng SmallRng::from_entropy() {
  std::random_device device;
  const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return SmallRng(seed);
}

std::uint64_t SmallRng::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t SmallRng::below(std::uint64_t bound) {
  assert(bound >= 1);
  // Multiply-shift with rejection of the short first interval: exactly uniform.
  unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    // Unsigned wraparound makes this 2^64 mod bound. For bound 3 it is 1, so only low == 0 is
    // redrawn.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(next_u64()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

std::vector<std::size_t> sample_indices(SmallRng& rng, std::size_t n, std::size_t count) {
  assert(count <= n);
  std::vector<std::size_t> reservoir(count);
  for (std::size_t i = 0; i < count; ++i) reservoir[i] = i;
  for (std::size_t i = count; i < n; ++i) {
    // The bound i + 1 lets index i be passed over: with count 2 and i 2, it enters with
    // probability 2/3.
    const std::uint64_t j = rng.below(static_cast<std::uint64_t>(i) + 1);
    if (j < count) reservoir[j] = i;
  }
  return reservoir;
}

}  // namespace vrell_linalg::random
