#include "platform/blake3/blake3.hpp"

#include <algorithm>
#include <cstring>

namespace platform::blake3 {
namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::array<std::size_t, 16> kPermutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                      1, 11, 12, 5,  9, 14, 15, 8};

constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;

using Words16 = std::array<std::uint32_t, 16>;
using Words8 = std::array<std::uint32_t, 8>;

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

inline void round_fn(Words16& s, const Words16& m) {
  g(s, 0, 4, 8, 12, m[0], m[1]);
  g(s, 1, 5, 9, 13, m[2], m[3]);
  g(s, 2, 6, 10, 14, m[4], m[5]);
  g(s, 3, 7, 11, 15, m[6], m[7]);
  g(s, 0, 5, 10, 15, m[8], m[9]);
  g(s, 1, 6, 11, 12, m[10], m[11]);
  g(s, 2, 7, 8, 13, m[12], m[13]);
  g(s, 3, 4, 9, 14, m[14], m[15]);
}

Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter,
                 std::uint32_t block_len, std::uint32_t flags) {
  Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
               kIv[0], kIv[1], kIv[2], kIv[3],
               static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
               block_len, flags};
  Words16 m = block;
  for (int r = 0; r < 7; ++r) {
    round_fn(s, m);
    if (r == 6) break;
    Words16 permuted;
    for (std::size_t i = 0; i < 16; ++i) permuted[i] = m[kPermutation[i]];
    m = permuted;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

Words8 first_eight(const Words16& w) {
  Words8 out;
  std::copy_n(w.begin(), 8, out.begin());
  return out;
}

Words16 words_from_block(const std::array<std::uint8_t, kBlockLen>& bytes) {
  Words16 w;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* p = bytes.data() + 4 * i;
    w[i] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  }
  return w;
}

// A node whose compression has not been run yet: the root is compressed differently.
struct Output {
  Words8 input_cv;
  Words16 block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words8 chaining_value() const {
    return first_eight(compress(input_cv, block, counter, block_len, flags));
  }

  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t output_block = 0;
    std::size_t written = 0;
    while (written < out.size()) {
      Words16 words = compress(input_cv, block, output_block++, block_len, flags | kRoot);
      for (std::uint32_t word : words) {
        for (int b = 0; b < 4 && written < out.size(); ++b) {
          out[written++] = static_cast<std::uint8_t>(word >> (8 * b));
        }
        if (written == out.size()) break;
      }
    }
  }
};

Output parent_output(const Words8& left, const Words8& right) {
  Words16 block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Output{kIv, block, 0, kBlockLen, kParent};
}

}  // namespace

Hasher::Hasher() { chunk_.cv = kIv; }

void Hasher::push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count completes one subtree: merge it with its sibling.
  while ((total_chunks & 1) == 0) {
    cv = parent_output(cv_stack_[--cv_stack_len_], cv).chaining_value();
    total_chunks >>= 1;
  }
  cv_stack_[cv_stack_len_++] = cv;
}

void Hasher::update(std::span<const std::uint8_t> input) {
  while (!input.empty()) {
    if (chunk_.len() == kChunkLen) {
      // The chunk is complete and more input follows, so it is not the root.
      Output out{chunk_.cv, words_from_block(chunk_.block), chunk_.chunk_counter,
                 static_cast<std::uint32_t>(chunk_.block_len),
                 kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0)};
      const std::uint64_t total = chunk_.chunk_counter + 1;
      push_chunk_cv(out.chaining_value(), total);
      chunk_ = ChunkState{};
      chunk_.cv = kIv;
      chunk_.chunk_counter = total;
    }
    if (chunk_.block_len == kBlockLen) {
      // A full block is compressed only once more input shows it is not the chunk's last.
      const std::uint32_t flags = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
      chunk_.cv = first_eight(compress(chunk_.cv, words_from_block(chunk_.block),
                                       chunk_.chunk_counter, kBlockLen, flags));
      ++chunk_.blocks_compressed;
      chunk_.block.fill(0);
      chunk_.block_len = 0;
    }
    const std::size_t want = std::min(kBlockLen - chunk_.block_len, input.size());
    // Never fill past the chunk: the chunk-full check above must run first.
    const std::size_t take = std::min(want, kChunkLen - chunk_.len());
    std::memcpy(chunk_.block.data() + chunk_.block_len, input.data(), take);
    chunk_.block_len += take;
    input = input.subspan(take);
  }
}

void Hasher::update(std::string_view input) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

void Hasher::finalize(std::span<std::uint8_t> out) const {
  Output output{chunk_.cv, words_from_block(chunk_.block), chunk_.chunk_counter,
                static_cast<std::uint32_t>(chunk_.block_len),
                kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0)};
  for (std::size_t i = cv_stack_len_; i > 0; --i) {
    output = parent_output(cv_stack_[i - 1], output.chaining_value());
  }
  output.root_bytes(out);
}

Digest Hasher::finalize() const {
  Digest digest;
  finalize(std::span<std::uint8_t>(digest));
  return digest;
}

Digest hash(std::string_view input) {
  Hasher hasher;
  hasher.update(input);
  return hasher.finalize();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace platform::blake3
