#pragma once
// Forward declarations of the index package's main types.

namespace vrell_index::pb {
struct Tensor;
}  // namespace vrell_index::pb

namespace vrell_index::vector {
struct Query;
}  // namespace vrell_index::vector
