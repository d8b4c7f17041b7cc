#pragma once
// Debug-text nodes of the index messages, shared by their debug() members.

#include <string>

#include "vrell_core/utils/debug_text.hpp"
#include "vrell_index/pb.hpp"

namespace vrell_index::pb::debug_internal {

vrell_core::utils::debug_text::Node node(const Tensor& tensor);

inline std::string render(const vrell_core::utils::debug_text::Node& node) {
  return vrell_core::utils::debug_text::render(node, /*pretty=*/false);
}

}  // namespace vrell_index::pb::debug_internal
