#pragma once
// The removed-row set of an update or a merge-insert, and the stream adapter that fills it.
//
// `RemovedRows`: a 64-bit roaring set of row ids (fragment id in the high 32 bits, offset in the
// low 32) behind a reader-writer lock, shared by the job and the stream or mergers that add to
// it. `split_by_fragment` turns it into one 32-bit bitmap of offsets per fragment id.
//
// `make_rowid_capture_stream` hands on the batches of a stream that carries "_rowid", without
// that column, after adding each batch's row ids to the set (under its write lock, once per
// batch). The ids must arrive strictly ascending, each above every id already in the set; the
// first that is not stops the stream with the execution error "Row ids did not arrive in sorted
// order: integers are ordered up to the <n>th element" (n: the ids of that batch accepted before
// it, which stay in the set). A stream without "_rowid" is refused with "Received a batch
// without row ids" (Internal), a "_rowid" of another type than UInt64 with "Row ids had an
// unexpected type: <type>" (an execution error of the batch). Error items pass through.
//
// Thread-safety: RemovedRows is safe to share; the stream is used by one consumer at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <roaring/roaring64map.hh>
#include <shared_mutex>

#include "platform/query/stream.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"

namespace vrell::dataset::utils {

using RowIdTreemap = ::Roaring64Map;

struct RemovedRows {
  std::shared_mutex mutex;
  RowIdTreemap ids;
};
using RemovedRowsPtr = std::shared_ptr<RemovedRows>;

/// Fragment id -> offsets of that fragment in `ids`, ordered by fragment id.
std::map<std::uint32_t, vrell_core::utils::roaring::Bitmap> split_by_fragment(
    const RowIdTreemap& ids);

/// See the file comment. Errors: Internal "Received a batch without row ids".
[[nodiscard]] vrell_core::Result<platform::query::BoxedStream> make_rowid_capture_stream(
    RemovedRowsPtr row_ids, platform::query::BoxedStream stream);

}  // namespace vrell::dataset::utils
