#pragma once
// Building the chunk records of one block: the block's title, heading path and metadata with
// each piece of its text. Pieces are views into the block's text, which is never copied per
// chunk, so a block of n bytes costs n bytes of chunk text, whatever its number of chunks. The
// title and heading path every chunk copies are bounded, each and in all (heading_bounds.hpp).
//
// Thread-safety: a DocumentChunks belongs to one document's pass (its shared budget may be
// shared by several).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nollo/models/content.hpp"
#include "nollo/text_process/heading_bounds.hpp"

namespace nollo::text_process {

/// What the chunk records of one document share: their numbers, counting from 0, and the
/// budget of the headings they copy (the document's own, or one its whole file shares).
class DocumentChunks {
 public:
  DocumentChunks() = default;
  /// Headings fitted to `shared`, which outlives this.
  explicit DocumentChunks(HeadingBudget& shared) : shared_(&shared) {}

  /// The number the next record gets.
  [[nodiscard]] std::uint64_t next_number() const { return next_number_; }

  /// Gives `chunk` the next number and fits its title and header to the budget, its text
  /// counted first.
  void add(models::content::Content& chunk);

 private:
  std::uint64_t next_number_ = 0;
  HeadingBudget* shared_ = nullptr;
  HeadingBudget own_;
};

/// Appends one record per piece to `out`: `block`'s title, header and metadata, the piece as
/// text, its BLAKE3 hash, `file_name`, and the document's next chunk numbers. The title and
/// each header entry are cut by bounded_heading, only the outermost kMaxHeadingDepth entries
/// of the header are kept, and each record's title and header are then fitted to the
/// document's budget.
/// Requires: the pieces stay valid during the call.
void append_chunks(std::vector<models::content::Content>& out,
                   const models::content::Content& block, std::span<const std::string_view> pieces,
                   DocumentChunks& document, std::string_view file_name);

}  // namespace nollo::text_process
