// Optimisation of a native table: compaction, pruning of old versions, index optimisation.

#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

Result<OptimizeOutcome> NativeTable::optimize(OptimizeAction action) const {
  return std::unexpected(Error::not_supported("not yet"));
}

}  // namespace vrelldb::table
