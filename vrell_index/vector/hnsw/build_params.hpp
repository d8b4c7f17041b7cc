#pragma once
// `vrell_index::vector::hnsw::builder::HnswBuildParams`: the HNSW stage of an IVF_HNSW vector
// index build (graph shape and construction effort). There are no defaults: whoever asks for an
// HNSW stage fills every field.
//
// Thread-safety: a plain value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vrell_core/utils/debug_text.hpp"

namespace vrell_index::vector::hnsw::builder {

struct HnswBuildParams {
  /// Levels of the graph; also the cap of a node's drawn level.
  std::uint16_t max_level = 0;
  /// Neighbours chosen for a new node on each of its levels.
  std::size_t m = 0;
  /// Most neighbours any node keeps after an insertion, on every level.
  std::size_t m_max = 0;
  /// Beam width of the search made for each insertion.
  std::size_t ef_construction = 0;
  bool extend_candidates = false;
  /// Base of the logarithm of the level draw.
  float log_base = 0;
  bool use_select_heuristic = false;

  /// `HnswBuildParams { max_level: 7, m: 20, m_max: 40, ef_construction: 100, extend_candidates:
  /// false, log_base: 10.0, use_select_heuristic: true }`.
  vrell_core::utils::debug_text::Node debug_node() const;
  std::string debug() const;
};

}  // namespace vrell_index::vector::hnsw::builder
