#pragma once
// `vrelldb::index`: index requests on one table column and the listing of a table's indexes.
// `Auto` picks a B-tree for scalar columns and IVF_PQ for vector columns; missing IVF_PQ
// parameters are derived from the data (partitions √rows, at least 1; sub-vectors d/16, d/8 or
// 1). The type checks and the derivations run before the table's write lock is taken; under it
// the engine builds the index and commits it as the table's next version.
//
// Thread-safety: plain values.

#include <arrow/type.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vrell_linalg/distance.hpp"
#include "vrelldb/table.hpp"

namespace vrelldb::index {

struct IvfPqOptions {
  std::optional<std::uint32_t> num_partitions;
  std::optional<std::uint32_t> num_sub_vectors;
  std::uint32_t max_iterations = 50;
  vrell_linalg::distance::DistanceType distance_type = vrell_linalg::distance::DistanceType::L2;
};

struct IndexChoice {
  struct Auto {};
  struct BTree {};
  std::variant<Auto, BTree, IvfPqOptions> value = Auto{};
};

class IndexBuilder {
 public:
  IndexBuilder(table::TablePtr table, std::vector<std::string> columns)
      : table(std::move(table)), columns(std::move(columns)) {}
  IndexBuilder&& index(IndexChoice c) && {
    choice = std::move(c);
    return std::move(*this);
  }
  IndexBuilder&& replace(bool r) && {
    replace_existing = r;
    return std::move(*this);
  }
  [[nodiscard]] Result<void> execute() && { return table->create_index(*this); }

  table::TablePtr table;
  std::vector<std::string> columns;
  IndexChoice choice;
  bool replace_existing = true;
};

enum class IndexKind : std::uint8_t { IvfPq = 0, BTree = 1 };

struct IndexSummary {
  IndexKind index_type = IndexKind::BTree;
  std::vector<std::string> columns;
  bool operator==(const IndexSummary&) const = default;
};

/// The engine parameters of an IVF_PQ build.
struct IvfPqParams {
  std::uint32_t num_partitions = 1;
  std::uint32_t num_bits = 8;
  std::uint32_t num_sub_vectors = 1;
  std::uint32_t max_iterations = 50;
  vrell_linalg::distance::DistanceType distance_type = vrell_linalg::distance::DistanceType::L2;
  bool operator==(const IvfPqParams&) const = default;
};

/// √rows truncated, at least 1.
std::uint32_t derive_partitions(std::uint64_t rows);
/// d/16, d/8, or 1 (with the warning "The dimension of the vector is not divisible by 8 or 16,
/// which may cause performance degradation in PQ").
std::uint32_t derive_sub_vectors(std::int32_t dim);
/// Whether a B-tree index takes values of this type.
bool btree_capable(const ::arrow::DataType& type);

}  // namespace vrelldb::index
