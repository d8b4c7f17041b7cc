/*
 * Renders the HNSW build parameters as a debug-text tree and as one line of text. Small local
 * helpers turn each kind of value into a leaf, the record node puts the leaves in order, and the
 * one-line form is rendered from that same node, so the two cannot disagree.
 */
#include "vrell_index/vector/hnsw/build_params.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace vrell_index::vector::hnsw::builder {

namespace dt = vrell_core::utils::debug_text;

namespace {

// The shortest text that reads back as the same float, whole numbers with ".0".
std::string float_text(float value) {
  // NaN and infinities must leave before the suffix step: their text has neither "." nor "e", so
  // they would gain a ".0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // 10 becomes "10.0", while "1.5" and "1e+20" stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

dt::Node number(std::size_t value) { return dt::leaf(std::to_string(value)); }
dt::Node boolean(bool value) { return dt::leaf(value ? "true" : "false"); }

}  // namespace

dt::Node HnswBuildParams::debug_node() const {
  return dt::record("HnswBuildParams", {{"max_level", number(max_level)},
                                        {"m", number(m)},
                                        {"m_max", number(m_max)},
                                        {"ef_construction", number(ef_construction)},
                                        {"extend_candidates", boolean(extend_candidates)},
                                        {"log_base", dt::leaf(float_text(log_base))},
                                        {"use_select_heuristic", boolean(use_select_heuristic)}});
}

std::string HnswBuildParams::debug() const { return dt::render(debug_node(), /*pretty=*/false); }

}  // namespace vrell_index::vector::hnsw::builder
