#pragma once
// `vrell_index::vector::Query`: a nearest-neighbour query as the scanner builds it and hands it to
// the flat search and to vector indexes. Copied whole; nothing here validates it.
//
// Thread-safety: a plain value; `key` is an immutable shared array.

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vrell_linalg/distance.hpp"

namespace vrell_index::vector {

struct Query {
  /// The vector column searched.
  std::string column;
  /// The query vector: a float array of the column's item type, one value per dimension.
  std::shared_ptr<arrow::Array> key;
  /// The number of results wanted.
  std::size_t k = 0;
  /// IVF partitions to search.
  std::size_t nprobes = 1;
  /// With a value, an index returns k × refine_factor candidates for an exact re-ranking.
  std::optional<std::uint32_t> refine_factor;
  vrell_linalg::distance::DistanceType metric_type = vrell_linalg::distance::DistanceType::L2;
  /// Whether the caller may use an index at all.
  bool use_index = true;
};

}  // namespace vrell_index::vector
