// Distance tables, their sums over code rows, and the quantiser's compute_distances.

#include "vrell_index/vector/pq/distance.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_index/vector/pq/utils.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::pq::distance {

namespace {

// Decides which rows take the grouped additions of add_group and which take row_sum, so with more
// than 8 sub-vectors another value can change the last bits of L2 results.
constexpr std::size_t kBlockRows = 64;
// The spelled-out branch of add_group adds exactly this many entries; the two must change
// together.
constexpr std::size_t kGroup = 8;

// One row's sum from 0 in sub-vector order.
inline float row_sum(const float* table, std::size_t ksub, std::size_t m,
                     const std::uint8_t* code) {
  float sum = 0.0f;
  // Sub-vector i owns table row i, and its code byte picks the column: with ksub 256, i = 2 and
  // code 5 read entry 517.
  for (std::size_t i = 0; i < m; ++i) sum += table[i * ksub + code[i]];
  return sum;
}

// One group of sub-vectors [g, end) added to the 64 running sums of a block. A group of 8 is
// spelled out so that the compiler keeps the table rows and several code rows in flight; the
// additions are the same, in the same order, as in the loop below it.
void add_group(const float* table, std::size_t ksub, std::size_t m, const std::uint8_t* codes,
               std::size_t g, std::size_t end, float* sums) {
  // Only a full group may take this branch, since it reads eight code bytes per row. With m = 20
  // the groups are [0, 8), [8, 16) and [16, 20), and the last goes to the loop below.
  if (end - g == kGroup) {
    // Both pointers are moved to the group's start, so the offsets below count from 0. For g = 8
    // and ksub = 256, t starts at entry 2048; k[3] = 10 then reads t[778], which is entry 2826,
    // the same as 11 * 256 + 10 in the general loop.
    const float* t = table + g * ksub;
    for (std::size_t r = 0; r < kBlockRows; ++r) {
      const std::uint8_t* k = codes + r * m + g;
      float partial = 0.0f;
      partial += t[k[0]];
      partial += t[ksub + k[1]];
      partial += t[2 * ksub + k[2]];
      partial += t[3 * ksub + k[3]];
      partial += t[4 * ksub + k[4]];
      partial += t[5 * ksub + k[5]];
      partial += t[6 * ksub + k[6]];
      partial += t[7 * ksub + k[7]];
      // The group's sum is rounded on its own before it joins the running sum. Adding the entries
      // straight to sums[r] would round differently and change the result bits.
      sums[r] += partial;
    }
    return;
  }
  for (std::size_t r = 0; r < kBlockRows; ++r) {
    const std::uint8_t* code = codes + r * m;
    float partial = 0.0f;
    for (std::size_t i = g; i < end; ++i) partial += table[i * ksub + code[i]];
    sums[r] += partial;
  }
}

// The 64 rows of one block from `codes`.
void block_sums(const float* table, std::size_t ksub, std::size_t m, const std::uint8_t* codes,
                float* out) {
  // Must start at zero, because add_group only adds. `out` is overwritten once at the end, so its
  // earlier content does not matter.
  std::array<float, kBlockRows> sums{};
  // Groups are the outer loop so that all 64 rows reuse the same few table rows: with ksub 256, a
  // full group touches 8 * 256 floats, 8 KiB.
  for (std::size_t g = 0; g < m; g += kGroup) {
    add_group(table, ksub, m, codes, g, std::min(g + kGroup, m), sums.data());
  }
  std::copy(sums.begin(), sums.end(), out);
}

}  // namespace

// The dimension is taken from query.size(), so the query must be exactly as long as the
// quantiser's dimension; another length would shift the centroid blocks. compute_distances checks
// this first.
template <vrell_linalg::FloatArrowType T>
std::vector<float> l2_distance_table(std::span<const vrell_linalg::Native<T>> codebook,
                                     std::uint32_t num_bits, std::size_t num_sub_vectors,
                                     std::span<const vrell_linalg::Native<T>> query) {
  using N = vrell_linalg::Native<T>;
  const std::size_t ksub = std::size_t{1} << num_bits;
  // Rounds down: 10 values in 4 sub-vectors give width 2, and values 8 and 9 are never read.
  const std::size_t width = query.size() / num_sub_vectors;
  std::vector<float> table(num_sub_vectors * ksub);
  for (std::size_t i = 0; i < num_sub_vectors; ++i) {
    const auto block =
        utils::get_sub_vector_centroids<N>(codebook, query.size(), num_bits, num_sub_vectors, i);
    // The target span is exactly row i of the table, one slot for each of the ksub centroids in
    // the block.
    vrell_linalg::distance::l2::l2_distance_batch<T>(query.subspan(i * width, width), block, width)
        .collect_into(std::span<float>(table).subspan(i * ksub, ksub));
  }
  return table;
}

// Unlike the L2 table, this one takes the dimension as an argument, so the length of the query
// does not affect the width or the block positions.
template <vrell_linalg::FloatArrowType T>
std::vector<float> dot_distance_table(std::span<const vrell_linalg::Native<T>> codebook,
                                      std::size_t dimension, std::uint32_t num_bits,
                                      std::size_t num_sub_vectors,
                                      std::span<const vrell_linalg::Native<T>> query) {
  using N = vrell_linalg::Native<T>;
  const std::size_t ksub = std::size_t{1} << num_bits;
  const std::size_t width = dimension / num_sub_vectors;
  // Filled by push_back alone, so the loop order, sub-vector then centroid, is what puts each
  // distance at entry i * ksub + j.
  std::vector<float> table;
  table.reserve(num_sub_vectors * ksub);
  for (std::size_t i = 0; i < num_sub_vectors; ++i) {
    const auto block =
        utils::get_sub_vector_centroids<N>(codebook, dimension, num_bits, num_sub_vectors, i);
    const auto piece = query.subspan(i * width, width);
    for (std::size_t j = 0; j < ksub; ++j) {
      // Negated so that a smaller value means nearer, as with L2: a dot product of 3 becomes -3
      // and ranks ahead of 1, which becomes -1.
      table.push_back(
          -vrell_linalg::distance::dot::Dot<T>::dot(piece, block.subspan(j * width, width)));
    }
  }
  return table;
}

std::vector<float> compute_l2_distance(std::span<const float> table, std::uint32_t num_bits,
                                       std::size_t num_sub_vectors,
                                       std::span<const std::uint8_t> codes) {
  const std::size_t ksub = std::size_t{1} << num_bits;
  const std::size_t m = num_sub_vectors;
  // A trailing partial row is dropped without notice: 25 bytes with m = 8 give 3 rows.
  // compute_distances rejects such input before it gets here.
  const std::size_t rows = codes.size() / m;
  std::vector<float> out(rows);
  std::size_t r = 0;
  // r carries over into the next loop. With 130 rows, blocks start at 0 and 64, and rows 128 and
  // 129 are left for row_sum.
  for (; r + kBlockRows <= rows; r += kBlockRows) {
    block_sums(table.data(), ksub, m, codes.data() + r * m, out.data() + r);
  }
  for (; r < rows; ++r) out[r] = row_sum(table.data(), ksub, m, codes.data() + r * m);
  return out;
}

// Has no block path, so a code row's sum does not depend on its place in `codes`. In
// compute_l2_distance, with more than 8 sub-vectors, the same code row may differ in its last bits
// between a whole block and the tail.
std::vector<float> compute_dot_distance(std::span<const float> table, std::uint32_t num_bits,
                                        std::size_t num_sub_vectors,
                                        std::span<const std::uint8_t> codes) {
  const std::size_t ksub = std::size_t{1} << num_bits;
  const std::size_t rows = codes.size() / num_sub_vectors;
  std::vector<float> out(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    out[r] = row_sum(table.data(), ksub, num_sub_vectors, codes.data() + r * num_sub_vectors);
  }
  return out;
}

// The header only declares the two table templates, so each float type used elsewhere must be
// instantiated here or linking fails.
#define VRELL_INSTANTIATE(T)                                                                  \
  template std::vector<float> l2_distance_table<T>(std::span<const vrell_linalg::Native<T>>,  \
                                                   std::uint32_t, std::size_t,                \
                                                   std::span<const vrell_linalg::Native<T>>); \
  template std::vector<float> dot_distance_table<T>(std::span<const vrell_linalg::Native<T>>, \
                                                    std::size_t, std::uint32_t, std::size_t,  \
                                                    std::span<const vrell_linalg::Native<T>>);
VRELL_INSTANTIATE(arrow::HalfFloatType)
VRELL_INSTANTIATE(arrow::FloatType)
VRELL_INSTANTIATE(arrow::DoubleType)
#undef VRELL_INSTANTIATE

}  // namespace vrell_index::vector::pq::distance

namespace vrell_index::vector::pq {

// Checks everything the unchecked functions above rely on, then builds one table and sums it over
// the codes. Empty `codes` pass the checks and give an empty result.
template <vrell_linalg::FloatArrowType T>
vrell_core::Result<std::shared_ptr<arrow::FloatArray>> ProductQuantizerImpl<T>::compute_distances(
    const arrow::Array& query, const arrow::UInt8Array& codes) const {
  using vrell_core::Error;
  const bool dot = metric_type_ == DistanceType::Dot;
  // Also what makes the static_cast of `query` further down valid.
  if (query.type_id() != T::type_id) {
    return std::unexpected(
        Error::index(fmt::format("Build {} distance table, type mismatch: {}", dot ? "Dot" : "L2",
                                 vrell_io::type_text(*query.type()))));
  }
  if (static_cast<std::size_t>(query.length()) != dimension_) {
    return std::unexpected(Error::index(
        fmt::format("PQ distances: the query has {} values, but the quantizer's dimension is {}",
                    query.length(), dimension_)));
  }
  // The constructor is reached through try_new, which refuses 0 sub-vectors, so the remainder is
  // defined.
  if (static_cast<std::size_t>(codes.length()) % num_sub_vectors_ != 0) {
    return std::unexpected(Error::index(fmt::format(
        "PQ distances: {} code bytes are not whole rows of {}", codes.length(), num_sub_vectors_)));
  }
  const std::span<const N> book(codebook_->raw_values(),
                                static_cast<std::size_t>(codebook_->length()));
  const std::span<const N> q(static_cast<const vrell_linalg::FloatArray<T>&>(query).raw_values(),
                             dimension_);
  const std::span<const std::uint8_t> bytes(codes.raw_values(),
                                            static_cast<std::size_t>(codes.length()));
  std::vector<float> sums;
  // Table and summing function are chosen together, because each metric has its own fixed order of
  // additions.
  if (dot) {
    const auto table =
        distance::dot_distance_table<T>(book, dimension_, num_bits_, num_sub_vectors_, q);
    sums = distance::compute_dot_distance(table, num_bits_, num_sub_vectors_, bytes);
  } else {
    const auto table = distance::l2_distance_table<T>(book, num_bits_, num_sub_vectors_, q);
    sums = distance::compute_l2_distance(table, num_bits_, num_sub_vectors_, bytes);
  }
  return vrell_linalg::vectors::array_from<arrow::FloatType>(std::move(sums));
}

// Instantiated one by one here because this member is defined in this file, out of reach of the
// class instantiations in quantizer.cpp. A new float type needs an entry in both places.
template vrell_core::Result<std::shared_ptr<arrow::FloatArray>>
ProductQuantizerImpl<arrow::HalfFloatType>::compute_distances(const arrow::Array&,
                                                              const arrow::UInt8Array&) const;
template vrell_core::Result<std::shared_ptr<arrow::FloatArray>>
ProductQuantizerImpl<arrow::FloatType>::compute_distances(const arrow::Array&,
                                                          const arrow::UInt8Array&) const;
template vrell_core::Result<std::shared_ptr<arrow::FloatArray>>
ProductQuantizerImpl<arrow::DoubleType>::compute_distances(const arrow::Array&,
                                                           const arrow::UInt8Array&) const;

}  // namespace vrell_index::vector::pq
