#pragma once
// The training source of a B-tree update: the index's own rows (its pages in page-list order,
// read ahead on the blocking pool by at most one read per logical processor) merged with the
// caller's sorted new rows into one sequence in key order, nulls first, the old row first among
// equal values, then re-cut into chunks of exactly the chunk size (the last shorter).
//
// The merge is a streaming two-way merge by position: it holds one batch of each side and hands
// on runs of rows as zero-copy slices; nothing of either side is held whole. The page-data file
// is opened when the merge first asks for old rows.
//
// Stream errors (a page read, a new-data item, a new batch that does not have the value type in
// column 0 and non-null UInt64 row ids in column 1) are delivered as the query engine's
// Execution errors with the engine error's text; training turns them back into IO errors.
//
// Thread-safety: a source and its stream are used by one caller; the index is only read.

#include <cstdint>
#include <memory>

#include "platform/query/stream.hpp"
#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_traits.hpp"
#include "vrell_io/stream.hpp"

namespace vrell_index::scalar::btree {

class BTreeUpdater final : public BtreeTrainingSource {
 public:
  /// Requires: `new_data` holds the values in column 0 and the row ids in column 1, ascending by
  /// value with nulls first.
  BTreeUpdater(std::shared_ptr<const BTreeIndex> index,
               vrell_io::stream::BoxedRecordBatchStream new_data)
      : index_(std::move(index)), new_data_(std::move(new_data)) {}

  /// The merged rows under the page schema, in chunks of `chunk_size` rows. Errors: Internal
  /// when called a second time.
  vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(
      std::uint32_t chunk_size) override;

 private:
  std::shared_ptr<const BTreeIndex> index_;
  vrell_io::stream::BoxedRecordBatchStream new_data_;
};

/// The merged, uncut stream of an update (the pages' rows and `new_data` in key order), under the
/// index's page schema.
platform::query::BoxedStream merge_with_index(std::shared_ptr<const BTreeIndex> index,
                                              vrell_io::stream::BoxedRecordBatchStream new_data);

}  // namespace vrell_index::scalar::btree
