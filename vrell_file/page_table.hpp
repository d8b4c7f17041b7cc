#pragma once
// `PageTable`: where every page of a data file lies, by (field id, batch id): the page's file
// position and its number of values. In the file it is one block of C x B pairs of signed 64-bit
// little-endian integers (position, length), field-major, for the field ids offset .. offset+C-1
// and the batches 0 .. B-1, with zeros for pairs without a page. The block stores no size: the
// reader passes C, B and the offset it derives from the schema and the metadata.
//
// Thread-safety: a plain value; const members may run concurrently. The reader shares loaded
// tables read-only.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_file::page_table {

using vrell_core::Result;

struct PageInfo {
  std::uint64_t position = 0;
  std::uint64_t length = 0;  ///< values, not bytes
  bool operator==(const PageInfo&) const = default;
};

class PageTable {
 public:
  /// Records a page, replacing an entry already held for the pair.
  void set(std::int32_t field_id, std::int32_t batch_id, PageInfo page);
  /// The entry of the pair, or none.
  std::optional<PageInfo> get(std::int32_t field_id, std::int32_t batch_id) const;
  bool empty() const { return pages_.empty(); }

  /// The block's integers for `field_id_offset`. Errors: InvalidInput "empty page table" for a
  /// table without fields; InvalidInput when C x B x 2 does not fit in 31 bits.
  [[nodiscard]] Result<std::vector<std::int64_t>> to_block(std::int32_t field_id_offset) const;
  /// A table from a block of `num_columns` x `num_batches` pairs; every pair of the range gets
  /// an entry, zero pairs included. Requires: values.size() == columns x batches x 2.
  static PageTable from_block(std::span<const std::int64_t> values, std::int32_t num_columns,
                              std::int32_t num_batches, std::int32_t field_id_offset);

  /// Writes the block at the writer's position and returns that position. Errors: as to_block
  /// (nothing written, the writer not asked for its position), the writer's IO errors.
  [[nodiscard]] Result<std::uint64_t> write(vrell_io::traits::Writer& writer,
                                            std::int32_t field_id_offset) const;

  /// Reads a block with one range read. Errors: IO for negative counts, a block that does not
  /// fit in 31 bits of values or that runs past the end of the file; the reader's errors.
  [[nodiscard]] static Result<PageTable> load(const vrell_io::traits::Reader& reader,
                                              std::uint64_t position, std::int32_t num_columns,
                                              std::int32_t num_batches,
                                              std::int32_t field_id_offset);

  const std::map<std::int32_t, std::map<std::int32_t, PageInfo>>& pages() const { return pages_; }

 private:
  std::map<std::int32_t, std::map<std::int32_t, PageInfo>> pages_;
};

}  // namespace vrell_file::page_table
