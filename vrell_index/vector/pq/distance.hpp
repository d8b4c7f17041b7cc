#pragma once
// `vrell_index::vector::pq::distance`: per-query distance tables of a product quantiser and the
// sums of their entries over code rows. A table holds num_sub_vectors × 2^num_bits 32-bit floats,
// row-major by sub-vector: entry i × 2^num_bits + j is the distance of query sub-vector i to
// centroid j of sub-vector i. The distance of the query to a code row is the sum of one entry
// per code byte.
//
// The order of the float additions is part of the contract (results are compared bit for bit):
// - compute_l2_distance: blocks of 64 rows with 64 running sums from 0; per group of 8
//   sub-vectors (the last group may be shorter) and per row, the group's entries are added in
//   sub-vector order to a fresh partial sum from 0, which is then added to the row's running
//   sum; the rows after the last whole block (fewer than 64) are summed one at a time from 0 in
//   sub-vector order.
// - compute_dot_distance: every row from 0 in sub-vector order.
// This file is compiled without fast-math and with -ffp-contract=off.
//
// Thread-safety: pure functions over borrowed spans.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vrell_linalg/element.hpp"

namespace vrell_index::vector::pq::distance {

/// The L2 table: the query cut into num_sub_vectors pieces of w = query.size() / num_sub_vectors
/// values, piece i against the 2^num_bits centroids of block i (squared L2, the kernels' l2_batch).
/// Requires: num_sub_vectors >= 1, query.size() >= num_sub_vectors, and a codebook holding
/// num_sub_vectors blocks of 2^num_bits × w values.
template <vrell_linalg::FloatArrowType T>
std::vector<float> l2_distance_table(std::span<const vrell_linalg::Native<T>> codebook,
                                     std::uint32_t num_bits, std::size_t num_sub_vectors,
                                     std::span<const vrell_linalg::Native<T>> query);

/// The Dot table: with w = dimension / num_sub_vectors, piece i of the query against every
/// centroid of block i, the negated dot product computed in T and returned as a 32-bit float.
/// Requires: as l2_distance_table, with query.size() >= num_sub_vectors × w.
template <vrell_linalg::FloatArrowType T>
std::vector<float> dot_distance_table(std::span<const vrell_linalg::Native<T>> codebook,
                                      std::size_t dimension, std::uint32_t num_bits,
                                      std::size_t num_sub_vectors,
                                      std::span<const vrell_linalg::Native<T>> query);

/// One sum per whole code row of `codes` (num_sub_vectors bytes each), in the block order above.
/// Requires: table.size() >= num_sub_vectors × 2^num_bits, num_sub_vectors >= 1.
std::vector<float> compute_l2_distance(std::span<const float> table, std::uint32_t num_bits,
                                       std::size_t num_sub_vectors,
                                       std::span<const std::uint8_t> codes);

/// One sum per whole code row, each in sub-vector order. Requires: as compute_l2_distance.
std::vector<float> compute_dot_distance(std::span<const float> table, std::uint32_t num_bits,
                                        std::size_t num_sub_vectors,
                                        std::span<const std::uint8_t> codes);

}  // namespace vrell_index::vector::pq::distance
